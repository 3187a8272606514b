# BOIN12's dose decision after a cohort, written once: next_dose() applies it to a running trial
# and the tests' reference model of the simulation calls it, so the comparison of that model with
# the trial engine also proves the rule users call.

# Quasi-event count of a dose: its patients' utility scores summed and divided by 100.
boin12_quasi_events <- function(n, xt, xe, xte, u00, u11) {
  cc <- u00 + u11 - 100
  if (abs(cc) < 1e-9) cc <- 0
  (xte * cc + ((n - xt - xe) * u00 + 100 * xe)) / 100
}

# Desirability P(U > u_b | data) of a dose with n patients and x quasi-events.
boin12_desirability <- function(n, x, prior_a, prior_b, bench) {
  suppressWarnings(stats::pbeta(bench, prior_a + x, (n + prior_b) - x, lower.tail = FALSE))
}

# Admissible doses from the acceptability tables: a dose too toxic removes itself and every higher
# dose, a futile dose only itself; untried doses use the row for 0 patients.
boin12_admissible <- function(tables, n, xt, xe) {
  t <- tables$n_max + 1L
  tox_ok <- tables$tox_ok[n * t + xt + 1L] == 1L
  eff_ok <- tables$eff_ok[n * t + xe + 1L] == 1L
  eff_ok & cumsum(!tox_ok) == 0L
}

# The next dose after a cohort at dose `cur`, given the counts of every dose and the admissible
# doses. `a` holds the design's settings under the names of the trial engine's arguments
# (n_explore, n_hold, n_earlystop, earlystop_regardless, random_tiebreak, strict_stop,
# explore_needs_current, lambda_e, lambda_d, u00, u11, prior_a, prior_b, utility_bench). Equal
# desirabilities with `random_tiebreak` draw one runif(1), as the engine does. Returns the next
# dose (NA when the trial stops), the engine's stop code (NA when it goes on), the branch of the
# rule taken and the desirabilities of the ranked candidates.
boin12_decide <- function(a, cur, n, xt, xe, xte, adm) {
  N <- length(n)
  p <- if (n[cur] > 0) xt[cur] / n[cur] else 0
  desir <- rep(NA_real_, N)
  res <- function(nxt, code, branch) {
    list(next_dose = as.integer(nxt), stop_code = as.integer(code), branch = branch,
         desirability = desir, rate = p)
  }
  nxt <- NA_integer_
  branch <- NA_character_
  fallback <- FALSE
  if (n[cur] >= a$n_explore && p < a$lambda_d && cur < N && n[cur + 1L] == 0 &&
      adm[cur + 1L] && (a$explore_needs_current != 1 || adm[cur])) {
    nxt <- cur + 1L
    branch <- "explore"
  } else if (p >= a$lambda_d) {
    lower <- which(adm[seq_len(cur - 1L)])
    if (length(lower)) {
      nxt <- max(lower)
      branch <- "de-escalate"
    } else if (a$strict_stop == 1 && cur > 1L) {
      return(res(NA, 3L, "de-escalate: strict stop"))
    } else if (adm[cur]) {
      nxt <- cur
      branch <- "de-escalate: stay"
    } else {
      fallback <- TRUE
    }
  } else {
    cand <- c(cur - 1L, cur, cur + 1L)
    hold <- p > a$lambda_e && n[cur] >= a$n_hold
    if (hold) cand <- c(cur - 1L, cur)
    cand <- cand[cand >= 1L & cand <= N]
    cand <- cand[adm[cand]]
    best <- -1
    ties <- integer(0)
    for (d in cand) {
      v <- boin12_desirability(n[d], boin12_quasi_events(n[d], xt[d], xe[d], xte[d], a$u00,
                                                         a$u11), a$prior_a, a$prior_b,
                               a$utility_bench)
      desir[d] <- v
      if (is.na(v)) next
      if (v > best) {
        best <- v
        ties <- d
      } else if (v == best) {
        ties <- c(ties, d)
      }
    }
    if (length(ties) == 0L) {
      fallback <- TRUE
    } else if (length(ties) == 1L) {
      nxt <- ties
      branch <- if (hold) "hold" else "rank"
    } else if (a$random_tiebreak == 1) {
      i <- floor(length(ties) * stats::runif(1))
      nxt <- ties[min(i, length(ties) - 1L) + 1L]
      branch <- "tie: random"
    } else {
      nxt <- max(ties)
      branch <- "tie: highest"
    }
  }
  if (fallback) {
    if (a$strict_stop == 1) return(res(NA, 3L, "fallback: strict stop"))
    if (N == 1L) return(res(NA, 0L, "fallback: one dose"))
    for (k in seq_len(N - 1L)) {
      if (cur - k >= 1L && adm[cur - k]) {
        nxt <- cur - k
        break
      }
      if (cur + k <= N && adm[cur + k]) {
        nxt <- cur + k
        break
      }
    }
    if (is.na(nxt)) return(res(NA, 0L, "fallback: none found"))
    branch <- "fallback: search"
  }
  if (a$n_earlystop > 0 && n[cur] >= a$n_earlystop && (a$earlystop_regardless || nxt == cur)) {
    return(res(NA, 1L, if (a$earlystop_regardless) "early stop: regardless" else
      "early stop: stay"))
  }
  res(nxt, NA, branch)
}

# Counts of one BOIN12 trial, checked against each other.
boin12_check_counts <- function(n_pts, n_tox, n_resp, n_tox_resp) {
  cnt <- check_trial_counts(n_pts, n_tox)
  J <- length(cnt$n)
  resp <- check_trial_counts(cnt$n, n_resp, J, names = c("n_pts", "n_resp"))$y
  both <- check_count_vector(n_tox_resp, "n_tox_resp", J)
  bad <- which(both > pmin(cnt$y, resp))
  if (length(bad)) {
    dw_abort(sprintf(paste0("`n_tox_resp` must not exceed `n_tox` or `n_resp` at any dose, but ",
                            "dose %d has %d patients with both among %d DLTs and %d responses."),
                     bad[1], both[bad[1]], cnt$y[bad[1]], resp[bad[1]]))
  }
  bad <- which(cnt$y + resp - both > cnt$n)
  if (length(bad)) {
    dw_abort(sprintf(paste0("`n_tox + n_resp - n_tox_resp` must not exceed `n_pts` at any dose, ",
                            "but dose %d has %d patients with an outcome among %d."), bad[1],
                     cnt$y[bad[1]] + resp[bad[1]] - both[bad[1]], cnt$n[bad[1]]))
  }
  if (max(cnt$n) > 1000L) {
    dw_abort(sprintf("`n_pts` must be at most 1000 at every dose, not %d.", max(cnt$n)))
  }
  list(n = cnt$n, xt = cnt$y, xe = resp, xte = both)
}

# The design's acceptability tables, extended when a dose holds more patients than planned.
boin12_tables_for <- function(design, n_max) {
  if (n_max <= design$tables$n_max) return(design$tables)
  boin12_tables(design$target, design$eff_min, design$cutoff_tox, design$cutoff_eff, n_max)
}

#' Next dose of a running BOIN12 trial
#'
#' Applies the design's rules (see [boin12_design()]) to the outcomes so far,
#' as the trial does after every cohort: the admissible doses (not too toxic,
#' not futile) from every dose's counts; the trial stops if none is
#' admissible. At the current dose, with observed DLT rate \eqn{\hat p}:
#' direct escalation to an untried admissible next dose once `n_explore`
#' patients have been treated and \eqn{\hat p < \lambda_d}; de-escalation to
#' the highest admissible lower dose when \eqn{\hat p \ge \lambda_d};
#' otherwise the admissible dose among the current one and its neighbours
#' with the highest desirability \eqn{P(U > u_b \mid data)} (the next higher
#' dose left out once `n_hold` patients are treated with \eqn{\hat p >
#' \lambda_e}); then early stopping at `n_earlystop`. With `random_tiebreak`
#' equal desirabilities are broken by one `runif()` draw, so `set.seed()`
#' makes the answer reproducible. Once the design's sample size
#' (`n_cohorts * cohort_size`) has been treated the trial stops whatever the
#' rule says; the rule's answer is kept in `rule`.
#'
#' @param design A `boin12_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts Patients treated at each dose.
#' @param n_tox DLTs at each dose.
#' @param n_resp Responses at each dose (with or without a DLT).
#' @param n_tox_resp Patients with both a DLT and a response at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate" or "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, and `estimates`, a per-dose table of counts, observed DLT and
#'   response rates, the desirability of the ranked candidates and
#'   admissibility.
#' @inherit boin12_design references
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0),
#'           n_resp = c(0, 2, 0, 0), n_tox_resp = c(0, 1, 0, 0))
#' @export
next_dose.boin12_design <- function(design, current, n_pts, n_tox, n_resp, n_tox_resp, ...) {
  check_dots(...)
  cnt <- boin12_check_counts(n_pts, n_tox, n_resp, n_tox_resp)
  J <- length(cnt$n)
  current <- check_dose(current, "current", J)
  if (cnt$n[current] < 1) {
    dw_abort(sprintf("`n_pts` must count at least one patient at the current dose %d, not 0.",
                     current))
  }
  tables <- boin12_tables_for(design, max(cnt$n))
  adm <- boin12_admissible(tables, cnt$n, cnt$xt, cnt$xe)
  a <- boin12_native_args(design, tables)
  r <- if (any(adm)) boin12_decide(a, current, cnt$n, cnt$xt, cnt$xe, cnt$xte, adm) else
    list(next_dose = NA_integer_, stop_code = 0L, branch = "no admissible dose",
         desirability = rep(NA_real_, J), rate = cnt$xt[current] / cnt$n[current])
  tried <- cnt$n > 0
  est <- data.frame(dose = seq_len(J), n_pts = cnt$n, n_tox = cnt$xt, n_resp = cnt$xe,
                    n_tox_resp = cnt$xte,
                    tox_rate = ifelse(tried, cnt$xt / pmax(cnt$n, 1), NA_real_),
                    resp_rate = ifelse(tried, cnt$xe / pmax(cnt$n, 1), NA_real_),
                    desirability = r$desirability, admissible = adm)
  rate <- sprintf("observed DLT rate %s at dose %d", format(signif(r$rate, 3)), current)
  nx <- r$next_dose
  reason <- switch(r$branch,
    "no admissible dose" = "no dose is admissible (every dose too toxic or futile)",
    "explore" = sprintf("%s < lambda_d = %.4f and dose %d is untried and admissible", rate,
                        design$lambda_d, current + 1L),
    "de-escalate" = sprintf("%s >= lambda_d = %.4f", rate, design$lambda_d),
    "de-escalate: strict stop" = sprintf(
      "%s >= lambda_d = %.4f and no lower dose is admissible (strict stop)", rate,
      design$lambda_d),
    "de-escalate: stay" = sprintf(
      "%s >= lambda_d = %.4f, but no lower dose is admissible", rate, design$lambda_d),
    "hold" = sprintf(paste0("dose %d has the highest desirability among the admissible doses ",
                            "%s (%s > lambda_e = %.4f holds the next dose back)"), nx,
                     if (current > 1) "at and below the current one" else "considered", rate,
                     design$lambda_e),
    "rank" = sprintf("dose %d has the highest desirability among the admissible neighbours",
                     nx),
    "tie: random" = sprintf("doses tied on desirability; dose %d drawn at random", nx),
    "tie: highest" = sprintf("doses tied on desirability; the highest, dose %d, is taken", nx),
    "fallback: strict stop" = "no admissible dose among the neighbours (strict stop)",
    "fallback: one dose" = "the only dose is not admissible",
    "fallback: search" = sprintf("no admissible dose among the neighbours; dose %d is the nearest admissible", nx),
    "fallback: none found" = "no admissible dose can be reached",
    "early stop: regardless" = sprintf("%d patients were treated at dose %d", cnt$n[current],
                                       current),
    "early stop: stay" = sprintf("%d patients were treated at dose %d and the rule would stay",
                                 cnt$n[current], current))
  decision <- if (is.na(nx)) "stop" else if (nx > current) "escalate" else if (nx < current)
    "de-escalate" else "stay"
  out <- new_dw_next_dose("BOIN12", current, decision, nx, reason, est,
                          stop_code = r$stop_code, branch = r$branch)
  dw_stop_at_sample_size(out, sum(cnt$n), dw_sample_size(design))
}
