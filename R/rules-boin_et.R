# BOIN-ET's dose decision after a cohort, written once: next_dose() applies it to a running trial
# and the tests' reference model of the simulation calls it, so the comparison of that model with
# the trial engine also proves the rule users call.

# Neighbour rule at dose c (used when the toxicity rate lies between the boundaries and the
# efficacy rate is low): an untried next dose is escalated to at once; otherwise the candidate
# with the highest efficacy estimate e, equal estimates broken by one uniform from `draw()`. A
# candidate without an estimate (NA) is passed over; with none left the trial stays at c.
boin_et_neighbour <- function(c, n, e, draw = function() stats::runif(1)) {
  N <- length(n)
  if (c == N) {
    cand <- if (N >= 2L) c(N - 1L, N) else 1L
  } else {
    if (n[c + 1L] == 0) return(list(dose = c + 1L, branch = "neighbour_untried", ties = integer(0)))
    cand <- if (c == 1L) c(1L, 2L) else c(c - 1L, c, c + 1L)
  }
  ec <- e[cand]
  best <- max(-1, ec[!is.na(ec)])
  ties <- cand[!is.na(ec) & ec == best]
  if (!length(ties)) return(list(dose = as.integer(c), branch = "neighbour_none", ties = ties))
  if (length(ties) == 1L) {
    return(list(dose = ties, branch = "neighbour_single", ties = integer(0)))
  }
  k <- floor(length(ties) * draw())
  if (k >= length(ties)) k <- length(ties) - 1L
  list(dose = ties[k + 1L], branch = paste0("neighbour_tie", length(ties)), ties = ties)
}

# The move to the proposed dose p (0 to N + 1) among the admissible doses: the next dose, or the
# engine's stop code.
boin_et_move <- function(p, c, adm, n, n_stop, relaxed) {
  N <- length(n)
  go <- function(d, branch) list(dose = as.integer(d), stop = NA_integer_, branch = branch)
  halt <- function(code, branch) list(dose = NA_integer_, stop = as.integer(code),
                                      branch = branch)
  if (!any(adm)) return(halt(0L, "stop0"))
  if (any(n >= n_stop)) return(halt(2L, "stop2"))
  if (p == 0L) return(if (adm[1]) go(1L, "move_floor") else halt(1L, "stop1_floor"))
  if (p == N + 1L) {
    if (relaxed != 0 || adm[N]) return(go(N, "move_ceiling"))
    return(halt(4L, "stop4"))
  }
  if (adm[p]) return(go(p, "move_proposed"))
  if (p <= c) {
    for (q in rev(seq_len(p - 1L))) if (adm[q]) return(go(q, "move_down"))
    return(halt(1L, "stop1_down"))
  }
  if (p < N) for (q in (p + 1L):N) if (adm[q]) return(go(q, "move_jump_up"))
  go(c, "move_stay_up")
}

# The decision after a cohort at dose c: decision code (0 escalate, 1 stay, 2 de-escalate, other:
# neighbour rule), the patients n and responses x_e of every dose, the admissible doses, and the
# design's n_stop and relaxed elimination. Returns the proposed dose, the next dose (NA when the
# trial stops), the engine's stop code (NA when it goes on) and the branches taken.
boin_et_next <- function(code, c, n, x_e, adm, n_stop, relaxed) {
  nb <- NULL
  p <- if (code == 0L) {
    c + 1L
  } else if (code == 1L) {
    c
  } else if (code == 2L) {
    c - 1L
  } else {
    nb <- boin_et_neighbour(c, n, ifelse(n > 0, x_e / pmax(n, 1), 0))
    nb$dose
  }
  mv <- boin_et_move(p, c, adm, n, n_stop, relaxed)
  list(proposed = as.integer(p), next_dose = mv$dose, stop_code = mv$stop,
       branches = c(nb$branch, mv$branch))
}

#' Next dose of a running BOIN-ET trial
#'
#' Applies the design's rules (see [boin_et_design()]) to the outcomes so far,
#' as the trial does after every cohort: the decision at the current dose from
#' its toxicity and efficacy rates (escalate, stay, de-escalate, or go to the
#' neighbouring dose with the highest response rate, an untried next dose
#' first; equal rates are broken by one `runif()` draw, so `set.seed()` makes
#' the answer reproducible), then the move among the admissible doses (not too
#' toxic, not futile): onto a removed dose the trial goes on to the nearest
#' admissible dose in the same direction. The trial stops when no dose is
#' admissible, when a de-escalation finds no admissible dose, when escalation
#' past an inadmissible highest dose is proposed, once a dose has `n_stop`
#' patients, or once the design's sample size (`n_cohorts * cohort_size`) has
#' been treated (the rule's answer is then kept in `rule`).
#'
#' @param design A `boin_et_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts Patients treated at each dose.
#' @param n_tox Toxicities observed at each dose.
#' @param n_resp Responses observed at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate" or "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, the `proposed` dose before admissibility, and `estimates`, a
#'   per-dose table of counts, rates and admissibility.
#' @inherit boin_et_design references
#' @examples
#' d <- boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3)
#' next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 0, 0, 0),
#'           n_resp = c(0, 1, 0, 0))
#' @export
next_dose.boin_et_design <- function(design, current, n_pts, n_tox, n_resp, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  n <- cnt$n
  y <- cnt$y
  r <- check_trial_counts(n, n_resp, names = c("n_pts", "n_resp"))$y
  J <- length(n)
  current <- check_dose(current, "current", J)
  if (n[current] < 1) {
    dw_abort(sprintf("`n_pts` must count at least one patient at the current dose %d, not 0.",
                     current))
  }
  # The rules themselves, not the design's tables: they hold for any counts a real trial reaches.
  code <- boin_et_decide(y[current] / n[current], r[current] / n[current], design$lambda_1,
                              design$lambda_2, design$eta_1)
  tox_ok <- boin_et_tox_ok(design, n, y)
  eff_ok <- boin_et_eff_ok(design, n, r)
  adm <- boin_et_admissible(tox_ok, eff_ok, design$relaxed_elimination)
  res <- boin_et_next(code, current, n, r, adm, design$n_stop,
                        as.integer(design$relaxed_elimination))
  tried <- n > 0
  est <- data.frame(dose = seq_len(J), n_pts = n, n_tox = y, n_resp = r,
                    tox_rate = ifelse(tried, y / pmax(n, 1), NA_real_),
                    resp_rate = ifelse(tried, r / pmax(n, 1), NA_real_),
                    tox_ok = tox_ok, eff_ok = eff_ok, admissible = adm)
  rates <- sprintf("toxicity rate %s, response rate %s at dose %d",
                   format(signif(y[current] / n[current], 3)),
                   format(signif(r[current] / n[current], 3)), current)
  zone <- switch(as.character(code),
    "0" = sprintf("%s: toxicity <= lambda_1 = %.4f and response <= eta_1 = %.4f call for escalation",
                  rates, design$lambda_1, design$eta_1),
    "1" = sprintf("%s: toxicity < lambda_2 = %.4f and response > eta_1 = %.4f call for staying",
                  rates, design$lambda_2, design$eta_1),
    "2" = sprintf("%s: toxicity >= lambda_2 = %.4f calls for de-escalation", rates,
                  design$lambda_2),
    sprintf("%s: between the toxicity boundaries with response <= eta_1 = %.4f, the neighbour %s",
            rates, design$eta_1, if ("neighbour_untried" %in% res$branches)
              sprintf("dose %d is untried", current + 1L) else
                sprintf("with the highest response rate is dose %d%s", res$proposed,
                        if (any(grepl("tie", res$branches))) " (tie broken at random)" else "")))
  nx <- res$next_dose
  reason <- switch(utils::tail(res$branches, 1L),
    stop0 = "no dose is admissible (every dose too toxic or futile)",
    stop2 = sprintf("a dose has reached n_stop = %d patients", design$n_stop),
    stop1_floor = , stop1_down = paste0(zone, "; no admissible dose at or below the proposed one"),
    stop4 = paste0(zone, "; the highest dose is not admissible"),
    move_floor = , move_ceiling = , move_proposed = zone,
    move_down = sprintf("%s; dose %d is the highest admissible dose below it", zone, nx),
    move_jump_up = sprintf("%s; dose %d is the next admissible dose above it", zone, nx),
    move_stay_up = sprintf("%s; no admissible dose above it", zone))
  decision <- if (is.na(nx)) "stop" else if (nx > current) "escalate" else if (nx < current)
    "de-escalate" else "stay"
  out <- new_dw_next_dose("BOIN-ET", current, decision, nx, reason, est,
                          proposed = res$proposed, stop_code = res$stop_code)
  dw_mark_sample_size(out, sum(n), dw_sample_size(design))
}

# ---- BF-BOIN-ET ----
#
# BF-BOIN-ET decides on toxicity alone and has rules of its own: the proposal from the
# time-to-event toxicity estimate, eliminations for good, its stopping rule, BOIN-ET's move with
# its own stop codes, and the doses open for backfilling until the next decision. Written once
# here: next_dose() applies them to a running trial and the tests' reference model of the
# simulation calls them, so that the comparison of that model with the trial engine also proves
# the rules users call.

# Stop codes of BF-BOIN-ET's move for the branches of boin_et_move() that stop the trial.
bf_boin_et_move_stops <- c(stop1_floor = 1L, stop4 = 2L, stop1_down = 3L)

# The decision after a cohort at dose c from the state at the decision time: per dose the
# patients n (dose finding and backfill), the known toxicities x_tox, the time-to-event
# estimates p_tox and p_eff, the acceptability of the counts (tox_ok, eff_ok: the design's
# elimination rules, TRUE where the counts pass), and the doses eliminated at earlier decisions
# (`eliminated`, logical). `rules` holds lambda_e, lambda_d, eta_e, n_elim_min and n_stop.
# Returns the proposed dose (0 to N + 1), the doses eliminated from now on, the admissible doses,
# the next dose (NA when the trial stops), the stop code (NA when it goes on), the doses open
# for backfilling until the next decision and the branch of the proposal. The design's own
# sample size is not checked here (the trial ends once every cohort is enrolled, whatever
# this rule says).
bf_boin_et_step <- function(rules, c, n, x_tox, p_tox, p_eff, tox_ok, eff_ok, eliminated) {
  N <- length(n)
  v <- p_tox[c]
  # Proposal and the highest dose that may take backfill patients.
  if (isTRUE(v <= rules$lambda_e)) {
    g <- c + 1L
    top <- c
    branch <- "escalate"
  } else if (is.na(v) || v <= rules$lambda_d) {
    g <- c
    top <- c - 1L
    branch <- "stay"
  } else if (x_tox[c] == 1L && n[c] == 3L) {
    g <- c
    top <- c - 1L
    branch <- "one_in_three"
  } else {
    g <- c - 1L
    top <- c - 2L
    branch <- "de-escalate"
  }
  # Eliminations for good: the lowest dose too toxic and every dose above it; each futile dose.
  judged <- n >= rules$n_elim_min
  elim <- as.logical(eliminated)
  j <- which(judged & !tox_ok)[1]
  if (!is.na(j)) elim[j:N] <- TRUE
  elim[judged & !eff_ok] <- TRUE
  adm <- !elim
  out <- list(proposed = as.integer(g), eliminated = elim, admissible = adm,
              next_dose = NA_integer_, stop_code = NA_integer_, open = integer(0),
              branch = branch)
  if (!any(adm)) {
    out$stop_code <- 0L
    return(out)
  }
  # The stopping rule once the current dose has n_stop patients and the trial would stay there.
  if (n[c] >= rules$n_stop &&
      (isTRUE(rules$lambda_e < v && v <= rules$lambda_d) ||
       isTRUE(c == 1L && v >= rules$lambda_d) ||
       isTRUE(v <= rules$lambda_e && (c == N || !adm[c + 1L])))) {
    out$stop_code <- 4L
    return(out)
  }
  mv <- boin_et_move(g, c, adm, n, Inf, 0L)
  if (!is.na(mv$stop)) {
    out$stop_code <- bf_boin_et_move_stops[[mv$branch]]
    return(out)
  }
  out$next_dose <- mv$dose
  out$move <- mv$branch
  # Open for backfilling: the admissible doses from the lowest with an efficacy estimate at
  # eta_e up to the highest the proposal allows.
  e <- which(p_eff >= rules$eta_e)[1]
  if (!is.na(e) && e <= top) out$open <- (e:top)[adm[e:top]]
  out
}

# The dose of a backfill patient, from the doses open for backfilling and the estimates when
# the patient arrives: among the open doses that have patients and fewer than n_stop, the
# highest rounded utility with the isotonic toxicity estimates of those doses, the higher dose
# on a tie; NA when none may take the patient. `rules` holds n_stop and the four scores.
bf_boin_et_backfill_dose <- function(rules, open, n, p_tox, p_eff) {
  elig <- open[n[open] > 0 & n[open] < rules$n_stop]
  if (!length(elig)) {
    return(list(dose = NA_integer_, eligible = elig, utility = numeric(0), tie = FALSE))
  }
  u <- uboin_round(bf_boin_et_utility(rules, dw_pava(p_tox[elig]), p_eff[elig]))
  best <- u == max(u)
  list(dose = as.integer(max(elig[best])), eligible = elig, utility = u, tie = sum(best) > 1L)
}

# When the decision after the last cohort at dose c is due: once its toxicity outcomes are all
# known (at the end of its last patient's toxicity window, or at its last toxicity if every one
# of its patients has had one), or earlier once the (1 - max_pending_frac) quantile of the
# toxicity known-at times at dose c has passed (a pending outcome counts at the end of its
# window); after the last cohort, last_followup later.
bf_boin_et_due <- function(design, cohort, at_c, tox, tox_known_at, entry, last) {
  W <- design$timing$tox_window
  due <- max(entry[cohort]) + W
  if (all(tox[cohort])) due <- min(due, max(tox_known_at[cohort]))
  if (design$max_pending_frac != 0) {
    s <- sort(tox_known_at[at_c])
    m <- length(s)
    pos <- (m - 1) * (1 - design$max_pending_frac)
    lo <- floor(pos)
    q <- if (lo + 1 < m) s[lo + 1] + (pos - lo) * (s[lo + 2] - s[lo + 1]) else s[lo + 1]
    due <- min(due, max(s[s <= q]))
  }
  if (last) due <- due + design$last_followup
  due
}

#' Next dose of a running BF-BOIN-ET trial
#'
#' Applies the design's rules (see [bf_boin_et_design()]) at calendar time
#' `now` to the trial's patients, dose-finding and backfill, exactly as the
#' trial engine does at a decision: the time-to-event estimates of every dose,
#' the proposal from the toxicity estimate at the current dose (escalate if it
#' is at most \eqn{\lambda_1}, de-escalate above \eqn{\lambda_2} unless one
#' toxicity among three patients, stay otherwise), the eliminations for good
#' (with those of earlier decisions), the stopping rules and the move; then
#' the doses open for backfilling until the next decision (the admissible
#' doses from the lowest whose efficacy estimate reaches `bf_eff_threshold` up
#' to the dose below the current one, the current one after an escalation,
#' two below after a de-escalation) and the dose a backfill patient arriving
#' now receives.
#'
#' **When the decision is due.** The dose-finding patients (`backfill`
#' `FALSE`) form cohorts of `cohort_size` in order of enrolment. The decision
#' after the last cohort is due once its toxicity outcomes are all known: at
#' the end of its last patient's toxicity window, or at its last toxicity if
#' every one of its patients has had one; with `max_pending_frac` above 0,
#' once the \eqn{1 -} `max_pending_frac` quantile of the times at which the
#' toxicity outcomes at the current dose are known has passed (a pending
#' outcome counts at the end of its window); after the last cohort,
#' `last_followup` later. The design takes it at the first arrival from then
#' on. Before that the answer is "wait", with the dose of a backfill patient
#' arriving now among the doses opened at the previous decision
#' (`backfill_open`); while a cohort is incomplete the answer is to stay.
#' (The simulation knows each patient's toxicity time even beyond the window
#' and may decide a little earlier; a running trial cannot.)
#'
#' Once the design's number of dose-finding patients is reached the trial
#' ends (see [select_obd.bf_boin_et_design()]); the answer still gives the
#' rule's decision for the data and says so.
#'
#' @param design A `bf_boin_et_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param now Calendar time, in the time unit of the windows.
#' @param dose Dose level of each enrolled patient, dose-finding and backfill.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param backfill For each patient, whether the patient was enrolled as a
#'   backfill patient (one value for all patients, or one per patient).
#' @param tox_time,eff_time Time at which each patient's toxicity (response)
#'   was observed, `NA` if none has been; between the patient's entry and
#'   `now`, inside the window.
#' @param eliminated `NULL`, or a logical vector with one element per dose:
#'   the doses eliminated at earlier decisions (the `eliminated` element of
#'   the previous answer), which stay eliminated.
#' @param backfill_open `NULL`, or the doses opened for backfilling at the
#'   previous decision (its `backfill_open` element), to place a backfill
#'   patient while the trial waits.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("bf_boin_et_next_dose", "dw_next_dose")`:
#'   `decision` ("escalate", "stay", "de-escalate", "wait" or "stop"),
#'   `next_dose` (`NA` when the trial waits or stops), `current`, `now`,
#'   `due` (when the decision is due), `reason`, `proposed`, `stop_code` (of
#'   [simulate_oc.bf_boin_et_design()], `NA` while the trial goes on),
#'   `eliminated` and `admissible` (per dose), `backfill_open` (the doses open
#'   for backfilling until the next decision), `backfill_dose` (the dose of a
#'   backfill patient arriving now, `NA` for none: the patient is turned
#'   away), `sample_size_reached`, and `estimates`, a per-dose table of
#'   patients, backfill patients, known toxicities and responses, the followed
#'   shares of the pending outcomes, the estimates, acceptability,
#'   eliminations and the doses open for backfilling.
#' @inherit bf_boin_et_design references
#' @examples
#' d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                        tox_window = 30, eff_window = 60, accrual_rate = 0.3)
#' # Cohorts at doses 1 and 2; the second one's toxicity windows are over at 75.
#' r <- next_dose(d, n_doses = 4, now = 76, dose = c(1, 1, 1, 2, 2, 2),
#'                entry = c(0, 3, 6, 40, 42, 45), backfill = FALSE,
#'                tox_time = c(NA, NA, NA, NA, 60, NA),
#'                eff_time = c(20, 35, NA, 50, NA, 70))
#' r
#' # A patient arriving at 80, while the next cohort at dose 3 is followed:
#' next_dose(d, n_doses = 4, now = 80, dose = c(1, 1, 1, 2, 2, 2, 3),
#'           entry = c(0, 3, 6, 40, 42, 45, 76), backfill = FALSE,
#'           tox_time = c(NA, NA, NA, NA, 60, NA, NA),
#'           eff_time = c(20, 35, NA, 50, NA, 70, NA),
#'           eliminated = r$eliminated, backfill_open = r$backfill_open)
#' @export
next_dose.bf_boin_et_design <- function(design, n_doses, now, dose, entry, backfill, tox_time,
                                        eff_time, eliminated = NULL, backfill_open = NULL,
                                        ...) {
  check_dots(...)
  pt <- et_check_patient_records(design, n_doses, now, dose, entry, tox_time, eff_time)
  J <- pt$J
  P <- length(pt$dose)
  if (!(is.logical(backfill) && is.null(dim(backfill)) && length(backfill) %in% c(1L, P) &&
        !anyNA(backfill))) {
    dw_fail("backfill", sprintf("TRUE or FALSE for each of the %d patients (or one for all)", P),
            backfill)
  }
  backfill <- rep_len(backfill, P)
  if (all(backfill)) {
    dw_abort("`backfill` must leave at least one dose-finding patient (FALSE), not all TRUE.")
  }
  if (is.null(eliminated)) eliminated <- rep(FALSE, J)
  if (!(is.logical(eliminated) && is.null(dim(eliminated)) && length(eliminated) == J &&
        !anyNA(eliminated))) {
    dw_fail("eliminated", sprintf("NULL or TRUE or FALSE for each of the %d doses", J), eliminated)
  }
  if (!is.null(backfill_open)) {
    if (!(is.numeric(backfill_open) && is.null(dim(backfill_open)) && !anyNA(backfill_open) &&
          is_whole(backfill_open) && all(backfill_open >= 1 & backfill_open <= J))) {
      dw_fail("backfill_open", sprintf("NULL or dose levels from 1 to %d", J), backfill_open)
    }
    backfill_open <- sort(unique(as.integer(round(backfill_open))))
  }
  s <- design$timing
  # Dose-finding cohorts in order of enrolment; the last one decides where the trial is.
  main <- which(!backfill)
  main <- main[order(pt$entry[main])]
  k <- length(main)
  size <- design$cohort_size
  cohort <- main[(((k - 1L) %/% size) * size + 1L):k]
  current <- pt$dose[main[k]]
  if (any(pt$dose[cohort] != current)) {
    dw_abort(sprintf(paste0("`dose` must give the patients of a dose-finding cohort one dose, ",
                            "but the last cohort's %d patients have doses %s."), length(cohort),
                     paste(pt$dose[cohort], collapse = ", ")))
  }
  total <- design$n_cohorts * size
  est <- et_tte_state(pt$dose, pt$entry, pt$tox_known_at, pt$tox, pt$eff_known_at, pt$eff, now,
                      J, s$tox_window, s$eff_window)
  n_bf <- tabulate(pt$dose[backfill], J)
  tox_ok <- boin_et_tox_ok(design, est$n, est$x_tox)
  eff_ok <- boin_et_eff_ok(design, est$n, est$x_eff)
  rules <- list(lambda_e = design$lambda_1, lambda_d = design$lambda_2,
                eta_e = design$bf_eff_threshold, n_elim_min = design$n_elim_min,
                n_stop = design$n_stop, score_none = design$score_none,
                score_tox_only = design$score_tox_only, score_eff_only = design$score_eff_only,
                score_both = design$score_both)
  p_tox <- ifelse(est$n > 0, est$p_tox, 0)
  p_eff <- ifelse(est$n > 0, est$p_eff, 0)
  frame <- function(adm, elim, open) {
    data.frame(dose = seq_len(J), n_pts = est$n, n_backfill = n_bf, n_tox = est$x_tox,
               tox_known = est$r_tox, tox_followup = est$f_tox,
               tox_estimate = ifelse(est$n > 0, est$p_tox, NA), n_resp = est$x_eff,
               eff_known = est$r_eff, eff_followup = est$f_eff,
               eff_estimate = ifelse(est$n > 0, est$p_eff, NA), tox_ok = tox_ok,
               eff_ok = eff_ok, eliminated = elim, admissible = adm,
               backfill_open = seq_len(J) %in% open)
  }
  answer <- function(decision, nd, reason, due, step = NULL, open = integer(0)) {
    elim <- if (is.null(step)) eliminated else step$eliminated
    bf <- if (length(open) && !identical(if (is.na(nd)) current else nd, 1L)) {
      bf_boin_et_backfill_dose(rules, open, est$n, p_tox, p_eff)
    } else {
      list(dose = NA_integer_, tie = FALSE)
    }
    out <- new_dw_next_dose(
      "BF-BOIN-ET", current, decision, as.integer(nd), reason,
      frame(!elim, elim, open), now = now, due = due,
      proposed = if (is.null(step)) NA_integer_ else step$proposed,
      stop_code = if (is.null(step)) NA_integer_ else step$stop_code, eliminated = elim,
      admissible = !elim, backfill_open = as.integer(open), backfill_dose = bf$dose,
      backfill_tie = bf$tie, class = "bf_boin_et_next_dose")
    dw_mark_sample_size(out, k, total, who = "dose-finding patients")
  }
  at_c <- pt$dose == current
  if (length(cohort) < size) {
    open <- if (is.null(backfill_open)) integer(0) else backfill_open
    return(answer("stay", current, sprintf(paste0("the cohort at dose %d has %d of its %d ",
                                                  "patients: the next dose-finding patient ",
                                                  "joins it"), current, length(cohort), size),
                  NA_real_, open = open))
  }
  due <- bf_boin_et_due(design, cohort, at_c, pt$tox, pt$tox_known_at, pt$entry, k >= total)
  if (now < due) {
    open <- if (is.null(backfill_open)) integer(0) else backfill_open
    return(answer("wait", NA_integer_,
                  sprintf(paste0("the decision after the cohort at dose %d is due at %s, when ",
                                 "its toxicity outcomes are known%s"), current, format(due),
                          if (k >= total) " and the last follow-up is over" else ""),
                  due, open = open))
  }
  st <- bf_boin_et_step(rules, current, est$n, est$x_tox, est$p_tox, est$p_eff, tox_ok, eff_ok,
                        eliminated)
  why <- sprintf("toxicity estimate %s at dose %d: %s", format(signif(est$p_tox[current], 3)),
                 current, switch(st$branch,
                   escalate = sprintf("at most lambda_1 = %.4f, escalation proposed",
                                      design$lambda_1),
                   stay = sprintf("at most lambda_2 = %.4f, stay proposed", design$lambda_2),
                   one_in_three = "one toxicity among three patients, stay proposed",
                   `de-escalate` = sprintf("above lambda_2 = %.4f, de-escalation proposed",
                                           design$lambda_2)))
  if (!is.na(st$stop_code)) {
    return(answer("stop", NA_integer_, paste0(why, "; the trial stops: ",
                                              bf_boin_et_stop_labels[[as.character(st$stop_code)]]),
                  due, st))
  }
  nd <- st$next_dose
  if (identical(st$move, "move_down")) {
    why <- sprintf("%s; dose %d is the highest admissible dose below it", why, nd)
  } else if (identical(st$move, "move_jump_up")) {
    why <- sprintf("%s; dose %d is the next admissible dose above it", why, nd)
  } else if (identical(st$move, "move_stay_up")) {
    why <- sprintf("%s; no admissible dose above it", why)
  }
  decision <- if (nd > current) "escalate" else if (nd < current) "de-escalate" else "stay"
  answer(decision, nd, why, due, st, st$open)
}

#' @export
print.bf_boin_et_next_dose <- function(x, digits = 3, ...) {
  est <- x$estimates
  y <- x
  y$estimates <- NULL
  print.dw_next_dose(y, digits = digits)
  if (x$decision != "stop") {
    cat(sprintf("Open for backfilling: %s\n", if (length(x$backfill_open))
      paste("dose", x$backfill_open, collapse = ", ") else "none"))
    cat(sprintf("A backfill patient arriving now: %s\n", if (is.na(x$backfill_dose))
      "turned away (no open dose with room)" else sprintf("dose %d%s", x$backfill_dose,
                                                          if (x$backfill_tie)
                                                            " (equal utilities: the higher dose)"
                                                          else "")))
  }
  cat("\n")
  print(est, row.names = FALSE, digits = digits)
  invisible(x)
}
