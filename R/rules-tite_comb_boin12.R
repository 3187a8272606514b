# TITE combination BOIN12 rules for one trial at a calendar time, written once in R: what is known
# of each combination, the posterior admissible set over the grid and the next combination.
# next_dose() answers with them, and the tests' reference model of a simulated trial decides with
# them, so the check of the native engine against that model is also a check of what users call.
#
# Combinations are numbered as in the flattened grid, drug A fastest: (a, b) is a + A * (b - 1).

# Admissible combinations from what is known of each one (`fu`: flat vectors n, tox_events,
# tox_none, tox_pending, eff_events, eff_none, eff_pending, as tite_boin12_followup() gives them).
# `rules` holds phi_t, phi_e, cutoff_t, lowest_cutoff_t, cutoff_e and pending_as_none. A
# combination is too toxic when P(p_T > phi_t) >= its cutoff (lowest_cutoff_t for (1, 1)) for
# p_T ~ Beta(1 + DLTs, (DLT outcomes known without DLT + followed shares of the pending ones) + 1);
# columns (drug B) are visited from the lowest and rows (drug A) within each, so that elimination
# spreads to every combination at least as high in both drugs. A combination not eliminated is
# admissible unless P(p_E <= phi_e) >= cutoff_e (the same with responses). With pending_as_none
# the second shapes are (patients - events) + 1: a pending outcome counts as no event.
tite_cb12_admissible <- function(fu, A, B, rules) {
  AB <- A * B
  if (isTRUE(rules$pending_as_none != 0)) {
    b_t <- (fu$n - fu$tox_events) + 1
    b_e <- (fu$n - fu$eff_events) + 1
  } else {
    b_t <- (fu$tox_none + fu$tox_pending) + 1
    b_e <- (fu$eff_none + fu$eff_pending) + 1
  }
  p_toxic <- stats::pbeta(rules$phi_t, 1 + fu$tox_events, b_t, lower.tail = FALSE)
  p_futile <- stats::pbeta(rules$phi_e, 1 + fu$eff_events, b_e)
  cutoff <- c(rules$lowest_cutoff_t, rep(rules$cutoff_t, AB - 1L))
  fails <- p_toxic >= cutoff
  elim <- adm <- logical(AB)
  for (b in seq_len(B)) {
    for (a in seq_len(A)) {
      i <- a + A * (b - 1L)
      elim[i] <- fails[i] || (a > 1L && elim[i - 1L]) || (b > 1L && elim[i - A])
      adm[i] <- !elim[i] && p_futile[i] < rules$cutoff_e
    }
  }
  list(admissible = adm, eliminated = elim, too_toxic = fails, p_toxic = p_toxic,
       p_futile = p_futile)
}

# The decision at time `now` after a cohort at combination e (flat index), from outcome records:
# each patient's combination (flat index), entry, the times its DLT and response outcomes become
# known and whether each is an event. The waiting rule at e, the interim quantities of every
# combination (TITE-BOIN12's native summaries: time-to-event rates, quasi-events with pending
# outcomes imputed, desirabilities), the posterior admissible set over the grid, then combination
# BOIN12's rule with the time-to-event DLT rate at e (with pending_as_none, the known DLTs over
# every patient at e). Shared by next_dose() and the tests' trial model.
tite_cb12_decide <- function(design, now, e, combo, entry, tox_known_at, tox, eff_known_at, eff) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  AB <- A * B
  s <- design$timing
  a <- tite_cb12_native_args(design)
  im <- tite_boin12_interim_cpp(combo, entry, tox_known_at, eff_known_at, as.integer(tox),
                                as.integer(eff), now, AB, s$tox_window, s$eff_window, a$u00,
                                a$u11, a$prior_a, a$prior_b, a$utility_bench, a$phi_t, a$phi_e,
                                a$cutoff_t, a$cutoff_e, a$impute_method)
  fu <- tite_boin12_followup(combo, entry, tox_known_at, tox, eff_known_at, eff, now, AB,
                             s$tox_window, s$eff_window)
  adm <- tite_cb12_admissible(fu, A, B, a)
  as_none <- a$pending_as_none != 0
  tried <- im$n > 0
  lev_a <- rep(seq_len(A), times = B)
  lev_b <- rep(seq_len(B), each = A)
  followup <- data.frame(drug_a = lev_a, drug_b = lev_b, n_pts = im$n, n_assessed = fu$followed,
                         dlt = fu$tox_events, no_dlt = fu$tox_none, dlt_pending = fu$tox_pending,
                         resp = fu$eff_events, no_resp = fu$eff_none,
                         resp_pending = fu$eff_pending)
  estimates <- data.frame(drug_a = lev_a, drug_b = lev_b,
                          dlt_rate = ifelse(tried, im$pi_tox, NA_real_),
                          resp_rate = ifelse(tried, im$pi_resp, NA_real_),
                          quasi_events = im$quasi_events, desirability = im$desirability,
                          p_toxic = adm$p_toxic, p_futile = adm$p_futile,
                          admissible = adm$admissible)
  combo_of <- function(i) c((i - 1L) %% A + 1L, (i - 1L) %/% A + 1L)
  current <- combo_of(e)
  planned <- dw_sample_size(design)
  rate <- if (as_none) fu$tox_events[e] / im$n[e] else im$pi_tox[e]
  out <- function(decision, nc, reason, branch, stop_code = NA_integer_, wait_until = NA_real_,
                  res = NULL) {
    cand <- if (is.null(res) || !length(res$candidates)) NULL else {
      data.frame(drug_a = lev_a[res$candidates], drug_b = lev_b[res$candidates],
                 desirability = im$desirability[res$candidates])
    }
    new_dw_next_dose("TITE combination BOIN12", current, decision, nc, reason, estimates,
                     at = "combination", followup = followup, now = now,
                     wait_until = wait_until, rate = rate, rate_kind = if (as_none)
                       "known DLTs over every patient" else "time-to-event DLT rate",
                     rules = a[c("phi_t", "phi_e", "cutoff_t", "lowest_cutoff_t", "cutoff_e")],
                     stop_code = as.integer(stop_code), branch = branch, candidates = cand,
                     drawn = !is.null(res) && isTRUE(res$drawn), n_dose_a = A, n_dose_b = B,
                     sample_size = planned, enrolled = sum(im$n),
                     class = "tite_comb_boin12_next_dose")
  }
  if (fu$followed[e] / im$n[e] < s$min_followed_frac) {
    at <- combo == e
    pending <- c(tox_known_at[at][now < tox_known_at[at]],
                 eff_known_at[at][now < eff_known_at[at]])
    r <- out("suspend", NA_integer_,
             sprintf(paste0("%d of %d patients at (%d, %d) are fully assessed, fewer than %s%%: ",
                            "accrual is suspended"), fu$followed[e], im$n[e], current[1],
                     current[2], format(100 * s$min_followed_frac)),
             "suspend", wait_until = min(pending))
  } else if (!any(adm$admissible)) {
    r <- out("stop", NA_integer_,
             "no combination is admissible (every combination too toxic or futile)",
             "no admissible combination", stop_code = 0L)
  } else {
    rules <- c(list(A = A, B = B), design[c("lambda_e", "lambda_d", "n_hold", "n_earlystop",
                                            "earlystop_regardless", "random_tiebreak",
                                            "strict_stop")])
    res <- cb12_next_combination(rules, e, im$n, rate, adm$admissible, im$desirability)
    why <- tite_cb12_reason(design, res, current, rate, as_none, im$n[e])
    if (!is.na(res$stop_code)) {
      r <- out("stop", NA_integer_, why, res$branch, stop_code = res$stop_code, res = res)
    } else {
      nc <- as.integer(combo_of(res$next_combo))
      decision <- if (all(nc == current)) "stay" else if (all(nc >= current)) "escalate" else
        if (all(nc <= current)) "de-escalate" else "switch"
      r <- out(decision, nc, why, res$branch, res = res)
    }
  }
  if (r$enrolled >= planned && r$decision == "suspend") {
    r$rule <- list(decision = r$decision, next_dose = r$next_dose, reason = r$reason)
    r$decision <- "stop"
    r$wait_until <- NA_real_
    r$reason <- sprintf(paste0("the design's sample size of %d patients is reached (%d ",
                               "enrolled); the rule alone would suspend accrual"), planned,
                        r$enrolled)
    r$sample_size_reached <- TRUE
    return(r)
  }
  dw_mark_sample_size(r, r$enrolled, planned)
}

# The reason of a decision, in the words of the rule's branch.
tite_cb12_reason <- function(design, res, current, rate, as_none, n_e) {
  what <- if (as_none) "the DLT rate (known DLTs over every patient)" else
    "the time-to-event DLT rate"
  rate_txt <- sprintf("%s %s at (%d, %d)", what, format(signif(rate, 3)), current[1],
                      current[2])
  why <- switch(sub(", then early stop$", "", res$branch),
    "de-escalate" = sprintf(paste0("%s is at or above lambda_d = %.4f: the admissible ",
                                   "combination(s) just below, by desirability"), rate_txt,
                            design$lambda_d),
    "de-escalate: stay" = sprintf(paste0("%s is at or above lambda_d = %.4f, but no admissible ",
                                         "combination lies below: stay"), rate_txt,
                                  design$lambda_d),
    "de-escalate: strict stop" = sprintf(paste0("%s is at or above lambda_d = %.4f and no ",
                                                "admissible combination lies below (strict ",
                                                "stopping)"), rate_txt, design$lambda_d),
    "rank" = sprintf(paste0("%s is below lambda_d = %.4f: the current combination and its ",
                            "admissible neighbours, by desirability"), rate_txt,
                     design$lambda_d),
    "rank: hold" = sprintf(paste0("%s is above lambda_e = %.4f with %d patients: no ",
                                  "escalation; the current combination and the admissible ",
                                  "ones below, by desirability"), rate_txt, design$lambda_e,
                           n_e),
    "neighbours: strict stop" = paste0("neither the current combination nor a neighbour is ",
                                       "admissible (strict stopping)"),
    "fallback" = paste0("no admissible combination nearby: the nearest admissible one(s), by ",
                        "desirability"),
    res$branch)
  if (isTRUE(res$drawn)) why <- paste0(why, "; equal desirabilities broken by a random draw")
  if (isTRUE(res$stop_code == 1L)) {
    why <- sprintf("%d patients were enrolled at (%d, %d), reaching n_earlystop = %d%s (%s)",
                   n_e, current[1], current[2], design$n_earlystop,
                   if (design$earlystop_regardless) "" else " and the decision is to stay", why)
  }
  why
}
