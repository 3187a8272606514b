# TITE-BOIN for a single agent: the design with its time-to-event settings, simulation of its
# operating characteristics in continuous time, the interim decision of a running trial with
# pending patients, and the protocol's decision table.

#' Check the time-to-event settings of a TITE design
#'
#' Validates the settings shared by the designs that let patients be
#' enrolled while earlier patients are still within their DLT assessment
#' window, and converts the choices to the codes of the trial engine.
#'
#' @inheritParams tite_boin_design
#' @return A list with the validated values and `accrual_dist_code`
#'   (0 exponential, 1 uniform, 2 fixed) and `dlt_time_dist_code`
#'   (0 Weibull, 1 uniform).
#' @keywords internal
#' @noRd
tite_check_settings <- function(dlt_window, accrual_rate, accrual_dist, dlt_time_dist,
                                late_dlt_frac, max_pending_frac, min_completed,
                                min_followup_frac) {
  dlt_window <- check_number(dlt_window, "dlt_window", 0, Inf, open = c(TRUE, FALSE))
  accrual_rate <- check_number(accrual_rate, "accrual_rate", 0, Inf, open = c(TRUE, FALSE))
  # Tens of thousands of arrivals within one assessment window is no trial, and a trial that turns
  # arrivals away while it waits would then count them past the integer range.
  if (accrual_rate * dlt_window > 10000) {
    dw_abort(sprintf(paste0("`accrual_rate` times `dlt_window` (the expected arrivals within one ",
                            "assessment window) must be at most 10000, not %s."),
                     format(accrual_rate * dlt_window)))
  }
  accrual_dist <- check_choice(accrual_dist, "accrual_dist",
                                    c("exponential", "uniform", "fixed"))
  dlt_time_dist <- check_choice(dlt_time_dist, "dlt_time_dist", c("weibull", "uniform"))
  late_dlt_frac <- check_prob(late_dlt_frac, "late_dlt_frac")
  max_pending_frac <- check_number(max_pending_frac, "max_pending_frac", 0, 1)
  min_completed <- check_count(min_completed, "min_completed", 0)
  min_followup_frac <- check_number(min_followup_frac, "min_followup_frac", 0, 1)
  list(dlt_window = dlt_window, accrual_rate = accrual_rate, accrual_dist = accrual_dist,
       accrual_dist_code = switch(accrual_dist, exponential = 0L, uniform = 1L, fixed = 2L),
       dlt_time_dist = dlt_time_dist,
       dlt_time_dist_code = switch(dlt_time_dist, weibull = 0L, uniform = 1L),
       late_dlt_frac = late_dlt_frac, max_pending_frac = max_pending_frac,
       min_completed = min_completed, min_followup_frac = min_followup_frac)
}

# Escalation needs `min_completed` patients with complete data at the current dose, so it must
# not exceed the most patients a dose can have (`most`, described by `what`).
tite_check_min_completed <- function(min_completed, most, what = "the design's sample size of") {
  if (min_completed > most) {
    dw_abort(sprintf(paste0("`min_completed` must be at most %s %d patients (escalation would ",
                            "never be possible), not %d."), what, most, min_completed))
  }
}

# Relative weights of the three thirds of the window, scaled to sum to 1.
tite_check_followup_weights <- function(w) {
  ok <- is.numeric(w) && is.null(dim(w)) && length(w) == 3L && !anyNA(w) &&
    all(is.finite(w)) && all(w >= 0) && sum(w) > 0
  if (!ok) {
    dw_fail("followup_weights", "three non-negative numbers that are not all 0", w)
  }
  as.numeric(w) / sum(w)
}

#' TITE-BOIN design for a single agent
#'
#' Sets up a time-to-event Bayesian optimal interval (TITE-BOIN) design: a
#' BOIN design ([boin_design()], whose settings and count tables it shares)
#' that enrols the next cohort while earlier patients are still inside their
#' DLT assessment window of length \eqn{W} (`dlt_window`). A patient who has
#' neither had a DLT nor completed the window is *pending*.
#'
#' At the current dose, with \eqn{n} patients, \eqn{y} DLTs seen so far and
#' \eqn{c} pending patients whose follow-up times \eqn{t_i} add up to the
#' standardised total follow-up \eqn{S = \sum t_i / W} (with
#' `weighted_followup`, each pending patient contributes
#' \eqn{\sum_k w_k g_k}, \eqn{g_k} the covered share of the \eqn{k}-th third of
#' the window, \eqn{w} = `followup_weights` scaled to sum to 1: the share of
#' the DLTs expected in each third):
#' * without pending patients the BOIN table decides;
#' * `rule = "ess"`: with the effective sample size \eqn{n - c + S}, the
#'   dose is de-escalated if \eqn{y / (n - c + S) \ge \lambda_d} (at once
#'   when even complete follow-up could not help), escalated if
#'   \eqn{y / (n - c + S) \le \lambda_e}, and kept otherwise;
#' * `rule = "boundary"`: the pending patients enter through their expected
#'   number of DLTs still to come, with the DLT rate of the completed patients
#'   estimated as \eqn{\hat p = (y + \phi/2) / (n - c + 1)}: if
#'   \eqn{y/n < \phi}, escalate when \eqn{S \ge c - (n\lambda_e - y)(1 - \hat p)/\hat p};
#'   otherwise de-escalate when \eqn{S \le c - (n\lambda_d - y)(1 - \hat p)/\hat p}
#'   (at once when \eqn{c} is already at most that value); stay otherwise.
#'
#' Accrual is suspended while more than `max_pending_frac` of the patients at
#' the current dose are pending, and an escalation waits (accrual is suspended)
#' until at least `min_completed` patients at the dose have completed and every
#' pending patient has been followed for `min_followup_frac` of the window. A
#' decision to stay or de-escalate never waits. Elimination, the extra safety
#' rule, early stopping and the MTD selection are BOIN's, with the DLTs seen
#' so far (pending patients count as patients without a DLT).
#'
#' For simulation, patients arrive at `accrual_rate` per time unit with
#' exponential, uniform (mean \eqn{1/r}) or fixed gaps, and a patient's DLT
#' occurs within the window at a time from a Weibull model calibrated so that
#' \eqn{P(T \le W) = p} and a share `late_dlt_frac` of the DLTs occur in the
#' second half of the window (shape
#' \eqn{k = \log_2[\log(1-p) / \log\{1 - (1-q)p\}]}, \eqn{q} = `late_dlt_frac`),
#' or uniformly over the window.
#'
#' **Defaults and their sources.** The boundary rule with
#' \eqn{\hat p = (y + \phi/2)/(n - c + 1)} and the suspension of accrual
#' when more than half of the patients at the current dose are pending
#' (`max_pending_frac = 0.5`) are the published design's (Yuan et al. 2018);
#' with them the decisions are those of the published decision table, for
#' example, for a target of 0.2 and 9 patients with 1 DLT and 3 pending,
#' escalate if and only if the standardised total follow-up \eqn{S} of the
#' pending patients is at least 0.77 (0.773 before rounding; stay otherwise).
#' The published table has no further
#' condition on escalation, so by default there is none (`min_completed = 0`,
#' `min_followup_frac = 0`); a minimum follow-up of each pending patient
#' before escalation (for example `min_followup_frac = 0.5`) is an option of
#' the package, not part of the published rule, and makes
#' [decision_table()] depend on whether it is met. The simulation settings
#' (accrual, the Weibull DLT times with half of the DLTs in the second half
#' of the window) are the package's defaults for operating characteristics.
#'
#' @inheritParams boin_design
#' @param dlt_window Length \eqn{W} of the DLT assessment window (any time
#'   unit, the same as `accrual_rate`'s).
#' @param accrual_rate Mean number of patients arriving per time unit.
#' @param accrual_dist Gaps between arrivals in simulations: "exponential",
#'   "uniform" or "fixed".
#' @param dlt_time_dist Time of a DLT within the window in simulations:
#'   "weibull" or "uniform".
#' @param late_dlt_frac Share of the DLTs that occur in the second half of
#'   the window (Weibull model).
#' @param max_pending_frac Largest share of pending patients at the current
#'   dose; above it accrual is suspended.
#' @param min_completed Patients at the current dose whose outcome must be
#'   known before the dose may be escalated.
#' @param min_followup_frac Share of the window every pending patient at the
#'   current dose must have been followed before the dose may be escalated.
#' @param rule "boundary" (TITE-BOIN's boundary rule) or "ess" (effective
#'   sample size rule).
#' @param weighted_followup Weigh the follow-up by thirds of the window.
#' @param followup_weights Relative weights of the first, second and last third
#'   of the window (scaled to sum to 1).
#' @return An object of class `c("tite_boin_design", "dw_design")`.
#' @references Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event
#'   Bayesian optimal interval design to accelerate phase I trials.
#'   *Clinical Cancer Research*, 24(20), 4921-4930.
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' d
#' @export
tite_boin_design <- function(target, n_cohorts, cohort_size = 3, start_dose = 1,
                             n_earlystop = 100, p_saf = 0.6 * target, p_tox = 1.4 * target,
                             cutoff_eli = 0.95, extrasafe = FALSE, offset = 0.05,
                             earlystop_regardless = FALSE, max_n = NULL, bound_mtd = FALSE,
                             min_n_mtd = 0, dlt_window, accrual_rate,
                             accrual_dist = "exponential", dlt_time_dist = "weibull",
                             late_dlt_frac = 0.5, max_pending_frac = 0.5, min_completed = 0,
                             min_followup_frac = 0, rule = "boundary",
                             weighted_followup = FALSE, followup_weights = c(1, 1, 1)) {
  if (missing(p_tox)) check_default_upper_rate(target)
  boin <- boin_design(target = target, n_cohorts = n_cohorts, cohort_size = cohort_size,
                      start_dose = start_dose, n_earlystop = n_earlystop, p_saf = p_saf,
                      p_tox = p_tox, cutoff_eli = cutoff_eli, extrasafe = extrasafe,
                      offset = offset, earlystop_regardless = earlystop_regardless,
                      max_n = max_n, bound_mtd = bound_mtd, min_n_mtd = min_n_mtd)
  if (missing(dlt_window)) {
    dw_abort("`dlt_window` must be given: the length of the DLT assessment window.")
  }
  if (missing(accrual_rate)) {
    dw_abort("`accrual_rate` must be given: the mean number of patients arriving per time unit.")
  }
  tite <- tite_check_settings(dlt_window, accrual_rate, accrual_dist, dlt_time_dist,
                              late_dlt_frac, max_pending_frac, min_completed, min_followup_frac)
  tite_check_min_completed(tite$min_completed, dw_sample_size(boin))
  rule <- check_choice(rule, "rule", c("boundary", "ess"))
  check_flag(weighted_followup, "weighted_followup")
  weights <- tite_check_followup_weights(followup_weights)
  out <- boin
  out$name <- "TITE-BOIN"
  out$titration <- NULL
  out$titration_max_dose <- NULL
  out$tite <- tite
  out$rule <- rule
  out$rule_code <- if (rule == "boundary") 0L else 1L
  out$weighted_followup <- weighted_followup
  out$followup_weights <- weights
  class(out) <- c("tite_boin_design", "dw_design")
  dw_seal(out)
}

#' @export
print.tite_boin_design <- function(x, ...) {
  s <- x$tite
  cat("TITE-BOIN design for a single agent (time-to-event toxicity)\n")
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat(sprintf("  Escalate if the DLT rate <= lambda_e = %.4f; de-escalate if >= lambda_d = %.4f\n",
              x$lambda_e, x$lambda_d))
  print_boin_rules(x)
  cat(sprintf("  DLT assessment window %s; pending patients enter by their %s\n",
              format(s$dlt_window), if (x$rule == "boundary")
                "follow-up (boundary rule)" else "follow-up (effective sample size rule)"))
  if (x$weighted_followup) {
    cat(sprintf("  Follow-up weighted by thirds of the window: %s\n",
                paste(format(signif(x$followup_weights, 3)), collapse = ", ")))
  }
  cat(sprintf("  Suspend accrual if more than %s%% of the patients at the dose are pending\n",
              format(100 * s$max_pending_frac)))
  if (s$min_completed > 0 || s$min_followup_frac > 0) {
    cat(sprintf("  Escalate only after %d completed patient(s) at the dose and %s%% of the window\n",
                s$min_completed, format(100 * s$min_followup_frac)))
    cat("    of follow-up for every pending patient\n")
  }
  cat(sprintf("  Simulation: %s accrual at %s per time unit; %s DLT times%s\n", s$accrual_dist,
              format(s$accrual_rate), s$dlt_time_dist, if (s$dlt_time_dist == "weibull")
                sprintf(" (%s%% in the second half of the window)",
                        format(100 * s$late_dlt_frac)) else ""))
  n_show <- boin_table_width(x)
  cat("\nDecision table without pending patients, by number of patients at the current dose\n")
  cat("(NA: the decision is not possible with that many patients;\n")
  cat(" decision_table() gives the decisions with pending patients)\n")
  print(boin_decision_matrix(x$tables, n_show), na.print = "NA")
  invisible(x)
}

# Arguments of the native TITE-BOIN simulation. Without a cap, a cap of one more than the largest
# possible sample size is never reached and bounds the patient list.
tite_boin_native_args <- function(design) {
  total <- design$n_cohorts * design$cohort_size
  max_n <- if (is.null(design$max_n)) total + 1L else min(design$max_n, total + 1L)
  s <- design$tite
  list(cohorts = rep(as.integer(design$cohort_size), design$n_cohorts),
       start_dose = design$start_dose, n_earlystop = design$n_earlystop,
       earlystop_regardless = design$earlystop_regardless, extrasafe = design$extrasafe,
       target = design$target, cutoff_eli = design$cutoff_eli, offset = design$offset,
       b_e = design$tables$b_e, b_d = design$tables$b_d, b_elim = design$tables$b_elim,
       max_n = as.integer(max_n), tite_rule = design$rule_code,
       lambda_e = design$lambda_e, lambda_d = design$lambda_d,
       max_pending_frac = s$max_pending_frac, min_completed = s$min_completed,
       min_followup_frac = s$min_followup_frac, dlt_window = s$dlt_window,
       accrual_dist = s$accrual_dist_code, accrual_rate = s$accrual_rate,
       dlt_time_dist = s$dlt_time_dist_code, late_dlt_frac = s$late_dlt_frac,
       weighted_followup = design$weighted_followup, followup_weights = design$followup_weights)
}

#' Operating characteristics of a TITE-BOIN design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals,
#' DLT times, suspensions of accrual; see [tite_boin_design()]) under the
#' true DLT probabilities and selects each trial's MTD as BOIN does, from
#' every DLT that occurred within its patients' windows. Besides BOIN's
#' summaries it reports the mean trial duration (until the last patient
#' completes follow-up), the mean number of suspensions of accrual and the
#' mean time accrual was suspended.
#'
#' Arrival times come from a generator of their own whose seed, one per chunk
#' of 1000 trials, is drawn from R's stream before the trials run, so the
#' result depends only on the seed and `n_sims`.
#'
#' @param design A `tite_boin_design`.
#' @inheritParams simulate_oc.boin_design
#' @return A [dw_oc] object (class `tite_boin_oc`). With `keep_trials = TRUE`
#'   its `trials` element holds the per-trial counts (`n_pts`, `n_tox`,
#'   `eliminated`), `cohorts_used`, `stop_code`, `duration`, `n_suspensions`,
#'   `time_suspended`, `mtd` and `reason`.
#' @references Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event
#'   Bayesian optimal interval design to accelerate phase I trials.
#'   *Clinical Cancer Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6), n_sims = 200, seed = 1)
#' @export
simulate_oc.tite_boin_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                         progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`true_tox`")
  a <- tite_boin_native_args(design)
  unused <- boin_unused_codes(design)
  plan <- oc_plan(design, "TITE-BOIN", truth = list(`True DLT rate` = true_tox), seeded = TRUE,
                  run = function(n, seed) {
                    trials <- tite_boin_simulate_cpp(n, true_tox, a$cohorts, a$start_dose,
                                                     a$n_earlystop, a$earlystop_regardless,
                                                     a$extrasafe, a$target, a$cutoff_eli,
                                                     a$offset, a$b_e, a$b_d, a$b_elim, a$max_n,
                                                     a$tite_rule, a$lambda_e, a$lambda_d,
                                                     a$max_pending_frac, a$min_completed,
                                                     a$min_followup_frac, a$dlt_window,
                                                     a$accrual_dist, a$accrual_rate,
                                                     a$dlt_time_dist, a$late_dlt_frac,
                                                     a$weighted_followup, a$followup_weights,
                                                     seed)
                    boin_select_trials(design, trials)
                  },
                  measure = function(trials) {
                    boin_measure(trials, list(
                      Duration = trials$duration,
                      `Suspensions of accrual` = trials$n_suspensions,
                      `Time accrual was suspended` = trials$time_suspended))
                  },
                  no_select_labels = boin_reason_labels, stop_labels = boin_stop_labels,
                  unused_stops = unused$stops, unused_reasons = unused$reasons,
                  class = "tite_boin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' Select the MTD of a TITE-BOIN trial
#'
#' Once every patient has completed the DLT window, the MTD is selected as
#' in BOIN (see [select_mtd.boin_design()]).
#'
#' @param design A `tite_boin_design`.
#' @inheritParams select_mtd.boin_design
#' @return An object of class `dw_mtd`.
#' @references Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event
#'   Bayesian optimal interval design to accelerate phase I trials.
#'   *Clinical Cancer Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
#' @export
select_mtd.tite_boin_design <- function(design, n_pts, n_tox, ...) {
  check_dots(...)
  out <- select_mtd.boin_design(design, n_pts, n_tox)
  out$design_name <- "TITE-BOIN"
  out
}

# Count tables long enough for n patients at a dose (the published formulas hold for every n).
tite_tables_for <- function(design, n) {
  tab <- design$tables
  if (n <= length(tab$n)) return(tab)
  boin_count_tables(design$lambda_e, design$lambda_d, design$target, design$cutoff_eli, n)
}

# Follow-up of pending patients followed `t` time units, in windows (plain or weighted).
tite_followup <- function(design, t) {
  f <- t / design$tite$dlt_window
  if (!design$weighted_followup) return(f)
  w <- design$followup_weights
  w[1] * pmin(1, pmax(0, 3 * f)) + w[2] * pmin(1, pmax(0, 3 * f - 1)) +
    w[3] * pmin(1, pmax(0, 3 * f - 2))
}

tite_decision_labels <- c("escalate", "stay", "de-escalate", "suspend", "eliminate")

#' Next dose of a running TITE-BOIN trial
#'
#' Applies the design's interim rules (see [tite_boin_design()]) to the data
#' known now, in the order of the trial engine: elimination (and the extra
#' safety rule at the lowest dose) with the DLTs seen so far, then the TITE
#' decision at the current dose with its pending patients, early stopping
#' once `n_earlystop` patients have been treated at it, and the move. A
#' patient at the current dose is pending if they have had no DLT and have
#' been followed for less than the window.
#'
#' @param design A `tite_boin_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts,n_tox Patients enrolled and DLTs seen so far at each dose;
#'   at the current dose they must agree with `dlt`.
#' @param dlt For each patient at the current dose, whether a DLT has been
#'   seen.
#' @param followup For each patient at the current dose, the time followed
#'   since enrolment, in the unit of `dlt_window` (ignored for patients with
#'   a DLT).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("tite_decision", "dw_decision")`: `decision`
#'   (one of "escalate", "stay", "de-escalate", "suspend" (suspend accrual
#'   and decide again when more is known), "eliminate" (the dose and those
#'   above it are eliminated; treat the next cohort at `next_dose`), "stop"),
#'   `next_dose` (`NA` when the trial stops or accrual is suspended),
#'   `reason`, the counts behind it (`n_pending`, `followup_total` in
#'   windows) and `sample_size_reached`: once the design's sample size has
#'   been enrolled the decision is still the rule's for the data given, and a
#'   printed note says that by the design the trial ends.
#' @references Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event
#'   Bayesian optimal interval design to accelerate phase I trials.
#'   *Clinical Cancer Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' next_dose(d, current = 2, n_pts = c(3, 6, 0, 0), n_tox = c(0, 1, 0, 0),
#'           dlt = c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE),
#'           followup = c(28, 28, 28, 20, 16, 10))
#' @export
next_dose.tite_boin_design <- function(design, current, n_pts, n_tox, dlt, followup, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  J <- length(cnt$n)
  current <- check_dose(current, "current", J)
  if (!((is.logical(dlt) || is.numeric(dlt)) && is.null(dim(dlt)) && length(dlt) >= 1L &&
        !anyNA(dlt) && all(dlt %in% c(0, 1)))) {
    dw_fail("dlt", "a logical vector (TRUE for a DLT seen) with one element per patient", dlt)
  }
  dlt <- as.logical(dlt)
  if (!(is.numeric(followup) && is.null(dim(followup)) && length(followup) == length(dlt) &&
        !anyNA(followup) && all(is.finite(followup)) && all(followup >= 0))) {
    dw_fail("followup", sprintf(paste0("a vector of %d non-negative numbers (time followed, ",
                                       "one per patient of `dlt`)"), length(dlt)), followup)
  }
  n <- cnt$n[current]
  y <- cnt$y[current]
  if (n != length(dlt) || y != sum(dlt)) {
    dw_abort(sprintf(paste0("`n_pts` and `n_tox` at the current dose %d (%d patients, %d DLTs) ",
                            "must agree with `dlt` (%d patients, %d DLTs)."),
                     current, n, y, length(dlt), sum(dlt)))
  }
  s <- design$tite
  W <- s$dlt_window
  pending <- !dlt & followup < W
  c <- sum(pending)
  S <- sum(tite_followup(design, followup[pending]))
  fmin <- if (c > 0) min(followup[pending]) else Inf
  tab <- tite_tables_for(design, max(cnt$n))
  code <- tite_decision_cpp(n, y, c, S, fmin, design$rule_code, design$target,
                            design$lambda_e, design$lambda_d, s$max_pending_frac,
                            s$min_completed, s$min_followup_frac * W, tab$b_e, tab$b_d,
                            tab$b_elim)

  # Elimination with the DLTs seen so far: the current dose, the extra safety rule at the lowest
  # dose, then the lowest dose whose count reaches its boundary (and every dose above it).
  e <- tab$b_elim[n]
  elim <- rep(FALSE, J)
  if (code == 4L) elim[current:J] <- TRUE
  extra_stop <- !elim[current] && e > 0 && current == 1L && design$extrasafe && n >= 3 &&
    1 - stats::pbeta(design$target, y + 1, n - y + 1) > design$cutoff_eli - design$offset
  for (j in seq_len(J)) {
    nj <- cnt$n[j]
    if (nj > 0 && tab$b_elim[nj] > 0 && cnt$y[j] >= tab$b_elim[nj]) {
      elim[j:J] <- TRUE
      break
    }
  }
  decide <- function(decision, nd, reason) {
    dw_mark_sample_size(
      structure(list(decision = decision, next_dose = as.integer(nd), current = current,
                     n = n, y = y, n_pending = c, followup_total = S, reason = reason,
                     boundaries = c(escalate_max = tab$b_e[n], deescalate_min = tab$b_d[n],
                                    eliminate_min = if (e > 0) e else NA_integer_),
                     eliminated = elim, design_name = "TITE-BOIN"),
                class = c("tite_decision", "dw_decision")),
      sum(cnt$n), dw_sample_size(design))
  }
  if (extra_stop) {
    return(decide("stop", NA, "the lowest dose is too toxic (extra safety rule)"))
  }
  if (elim[1]) return(decide("stop", NA, "the lowest dose is eliminated as too toxic"))
  if (elim[current]) {
    if (n >= design$n_earlystop && design$earlystop_regardless) {
      return(decide("stop", NA, sprintf("%d patients were treated at dose %d", n, current)))
    }
    lowest <- which(elim)[1]
    return(decide("eliminate", lowest - 1L,
                  sprintf("dose %d and above are eliminated: too many DLTs at dose %d",
                          lowest, lowest)))
  }
  top <- current == J || elim[current + 1L]
  if (n >= design$n_earlystop &&
      (design$earlystop_regardless || code == 1L || (code == 2L && current == 1L) ||
       (code == 0L && top))) {
    return(decide("stop", NA, sprintf("%d patients were treated at dose %d%s", n, current,
                                      if (design$earlystop_regardless) "" else
                                        " and the rule would not move")))
  }
  seen <- sprintf("%d DLT(s) seen in %d patients, %d pending (follow-up %.2f windows)",
                  y, n, c, S)
  switch(code + 1L,
    if (top) {
      decide("stay", current, paste0(seen, ": the data allow escalation, but ",
                                     if (current == J) "this is the highest dose" else
                                       sprintf("dose %d is eliminated", current + 1L)))
    } else {
      decide("escalate", current + 1L, seen)
    },
    decide("stay", current, seen),
    if (current == 1L) {
      decide("stay", current, paste0(seen, ": the lowest dose cannot be de-escalated"))
    } else {
      decide("de-escalate", current - 1L, seen)
    },
    decide("suspend", NA, if (c / n > s$max_pending_frac) {
      sprintf("%d of %d patients are pending, more than %s%%", c, n,
              format(100 * s$max_pending_frac))
    } else if (n - c < s$min_completed) {
      sprintf("escalation waits until %d patients have completed follow-up (%d so far)",
              s$min_completed, n - c)
    } else {
      sprintf(paste0("escalation waits until every pending patient has been followed for %s ",
                     "(shortest so far %s)"), format(s$min_followup_frac * W), format(fmin))
    }))
}

#' @export
print.tite_decision <- function(x, ...) {
  cat(sprintf("%s decision at dose %d (%d DLT(s) seen in %d patients, %d pending): %s",
              x$design_name, x$current, x$y, x$n, x$n_pending, toupper(x$decision)))
  if (!is.na(x$next_dose)) cat(sprintf(" to dose %d", x$next_dose))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  invisible(x)
}

#' Decision table of a design
#'
#' The decisions a design makes for every situation it can meet at the
#' current dose, for a protocol.
#'
#' @param design A design object.
#' @param ... Options of the design's method.
#' @return A data frame of class `dw_decision_table` with a print method.
#' @inherit tite_boin_design references
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' decision_table(d, n_max = 6, followup_total = c(0, 1))
#' @export
decision_table <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("decision_table")
}

#' @export
decision_table.default <- function(design, ...) {
  dw_no_method(design, "decision_table", "decision table")
}

#' Decision table of a TITE-BOIN design
#'
#' The interim decision (see [tite_boin_design()]) for every number of
#' patients at the current dose up to `n_max`, every number of DLTs seen and
#' of pending patients, over a grid of standardised total follow-up of the
#' pending patients (in windows; only totals below the number of pending
#' patients can occur). Elimination of the dose is shown where its count is
#' reached.
#'
#' @param design A `tite_boin_design`.
#' @param n_max Largest number of patients at the dose (at most 100).
#' @param followup_total Grid of total follow-up of the pending patients, in
#'   windows.
#' @param followup_met Whether every pending patient has been followed for
#'   `min_followup_frac` of the window (the requirement for escalation).
#'   Used only by designs with such a requirement (`min_followup_frac > 0`);
#'   by default there is none and the table is the published one, which
#'   [next_dose()] follows for every input.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A data frame with columns `n_pts`, `n_tox`, `n_pending`,
#'   `followup_total` and `decision` (one of "escalate", "stay",
#'   "de-escalate", "suspend", "eliminate"), of class
#'   `c("dw_decision_table", "data.frame")`. Rows without pending patients
#'   have `followup_total` 0.
#' @references Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event
#'   Bayesian optimal interval design to accelerate phase I trials.
#'   *Clinical Cancer Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                       dlt_window = 28, accrual_rate = 0.2)
#' decision_table(d, n_max = 6, followup_total = c(0, 0.5, 1, 2))
#' @export
decision_table.tite_boin_design <- function(design, n_max = min(length(design$tables$n), 12L),
                                            followup_total = seq(0, 5, by = 0.5),
                                            followup_met = TRUE, ...) {
  check_dots(...)
  n_max <- check_count(n_max, "n_max", 1, 100)
  grid <- check_followup_grid(followup_total)
  check_flag(followup_met, "followup_met")
  out <- tite_situations(n_max, grid)
  names(out)[names(out) == "n_events"] <- "n_tox"
  tab <- tite_tables_for(design, n_max)
  s <- design$tite
  m <- nrow(out)
  # Without a follow-up requirement (the published rule) it is always met, as in next_dose().
  has_req <- s$min_followup_frac > 0
  met <- followup_met || !has_req
  code <- tite_decision_cpp(as.integer(out$n_pts), as.integer(out$n_tox),
                            as.integer(out$n_pending), out$followup_total,
                            rep(if (met) Inf else -Inf, m), design$rule_code,
                            design$target, design$lambda_e, design$lambda_d,
                            s$max_pending_frac, s$min_completed, 0, tab$b_e, tab$b_d,
                            tab$b_elim)
  out$decision <- tite_decision_labels[code + 1L]
  structure(out, class = c("dw_decision_table", "data.frame"), design_name = design$name,
            followup_met = if (has_req) followup_met else NA)
}

#' @export
print.dw_decision_table <- function(x, ...) {
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  cat(sprintf("%s decisions at the current dose by patients (n), DLTs seen (y), pending (c)\n",
              attr(x, "design_name")))
  cat("and total follow-up of the pending patients in windows (columns)")
  met <- attr(x, "followup_met")
  cat(if (is.null(met) || is.na(met)) ".\n" else if (isTRUE(met))
    ", with the follow-up requirement met.\n" else ", with the follow-up requirement not met.\n")
  cat("E escalate, S stay, D de-escalate, W suspend accrual (wait), X eliminate; - cannot occur\n\n")
  letters_of <- c(escalate = "E", stay = "S", `de-escalate` = "D", suspend = "W",
                  eliminate = "X")
  names(df)[names(df) == "n_tox"] <- "n_events"
  print_tite_grid(df, letters_of[df$decision], "y")
  invisible(x)
}
