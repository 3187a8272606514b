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
  dw_stop_at_sample_size(out, sum(n), dw_sample_size(design))
}
