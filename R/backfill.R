# BOIN with backfill: the design, its operating characteristics, the MTD of one trial and the
# exact replay of one trial from given streams of uniforms.

#' BOIN design with backfill patients
#'
#' Sets up a BOIN dose-finding trial run in continuous time that enrols
#' backfill patients at lower doses while the dose-finding decision waits for
#' outcomes (Zhao et al. 2024). The dose-finding part is the BOIN design of
#' [boin_design()] (same arguments and count tables); the dose decision uses
#' completed outcomes only, as in the published design, or, as an option,
#' the time-to-event rule of TITE-BOIN (Yuan et al. 2018).
#'
#' **Defaults.** As in the published design, dose finding escalates on
#' completed DLT data (`decision_rule = "completed"`), patients who arrive
#' while it waits are enrolled at a lower, cleared dose that is open for
#' backfill and are otherwise turned away (`turn_away = TRUE`), and a dose
#' takes backfill patients until it has `bf_cap = 12` patients. With the
#' published simulation settings (target 0.25, 10 cohorts of 3, stopping at 9
#' patients at a dose, 3 arrivals a month, a one-month DLT window, true DLT
#' rates 0.25, 0.41, 0.45, 0.49, 0.53) the published operating
#' characteristics are 79.9% correct selection, 12.6% selection of an
#' overdose, 16.6 patients and 8.3 months on average, which these defaults
#' reproduce within Monte Carlo error. The time-to-event rule
#' (`decision_rule = "tite"`) and waiting without turning arrivals away
#' (`turn_away = FALSE`) are options of the package: they shorten the trial
#' and enrol fewer patients. The event-time model (Weibull times with half of
#' the events in the second half of their window, a response window as long
#' as the DLT window, independent DLT and response) is the package's
#' simulation setting.
#'
#' **Backfill patients and early stopping.** Backfill patients count as
#' patients of their dose everywhere: in the dose's data for the dose
#' decisions, elimination and the MTD selection, in the `bf_cap` limit, and
#' in the early-stopping rule, which stops the trial once the current dose
#' has `n_earlystop` patients, dose-finding and backfill together. They do not
#' count towards `n_cohorts` or `max_n`, which limit dose-finding patients.
#'
#' **Time.** Patients arrive with inter-arrival times of mean
#' `1 / accrual_rate`: exponential, uniform on `(0, 2 / accrual_rate)` or
#' fixed. A patient's DLT is assessed over `dlt_window` and the response over
#' `resp_window`. With `dlt_time_dist = "weibull"`, event times within a
#' window \eqn{W} of a dose with event probability \eqn{p} follow the Weibull
#' distribution \eqn{F(t) = 1 - \exp(-\lambda t^k)} with
#' \eqn{k = \log\{\log(1 - p) / \log(1 - (1 - q)p)\} / \log 2} and
#' \eqn{\lambda = -\log(1 - p) / W^k}, so that \eqn{F(W) = p} and a share
#' \eqn{q} (`late_dlt_frac`, `late_resp_frac`) of the events falls in the
#' second half of the window; otherwise they are uniform over the window. A
#' patient's DLT and response uniforms are linked through latent normals with
#' correlation `rho`.
#'
#' **Dose decision.** Before each dose-finding cohort, with \eqn{n} patients
#' at the current dose (dose-finding and backfill), \eqn{y} DLTs observed,
#' \eqn{c} patients still pending and their follow-up \eqn{S} (in windows):
#' * `decision_rule = "tite"`: the TITE-BOIN rule. The pending patients'
#'   DLTs are imputed from the posterior mean
#'   \eqn{\hat p = (y + \phi/2)/(n - c + 1)}; the decision escalates,
#'   stays or de-escalates by the BOIN boundaries \eqn{\lambda_e, \lambda_d}
#'   once the imputed data are decisive, and suspends accrual while more than
#'   `max_pending_frac` of the patients are pending or while escalation would
#'   need fewer than `min_completed` completed patients or a pending patient
#'   followed for less than `min_followup_frac` of the window.
#' * `decision_rule = "completed"`: the decision waits until every patient of
#'   the previous cohort has completed the DLT window and then applies the
#'   BOIN count tables to the completed patients.
#'
#' Elimination and the extra safety rule are those of [boin_design()], applied
#' to all patients of a dose (pending ones counted without DLT) under the
#' time-to-event rule and to completed patients otherwise.
#'
#' **Which doses take backfill patients.** While the decision waits, each
#' arriving patient is backfilled to an open dose. A dose is open when it is
#' below the current dose (so it has been cleared by escalating past it), at
#' or above the lowest dose with an observed response, below the first dose
#' whose own data and whose data pooled with the next dose are in the
#' de-escalation zone, not eliminated, and has fewer than `bf_cap` patients.
#' The patient goes to the highest or lowest open dose (`bf_dose`). Without
#' an open dose the patient is turned away (`turn_away = TRUE`) or, with
#' `turn_away = FALSE`, the trial waits for the next event.
#'
#' **Reconciliation.** When a backfilled dose's own data are above the
#' escalation zone and in the de-escalation zone (above the escalation zone
#' suffices against an escalation), the data of that dose (the highest or
#' lowest such, `reconcile_from`) up to the current dose are pooled: the pooled
#' BOIN zone replaces the decision, and a de-escalation goes to the highest
#' dose whose pooled data are not in the de-escalation zone.
#'
#' The MTD is selected from all patients' data as in [boin_design()].
#'
#' @inheritParams boin_design
#' @param dlt_window Length of the DLT assessment window (in the time unit of
#'   `accrual_rate`).
#' @param accrual_rate Mean number of patients arriving per time unit.
#' @param accrual_dist Inter-arrival times: `"exponential"`, `"uniform"` or
#'   `"fixed"`.
#' @param dlt_time_dist Event times within their window: `"weibull"` or
#'   `"uniform"` (used for DLTs and responses alike).
#' @param late_dlt_frac Share of the DLTs occurring in the second half of the
#'   DLT window (Weibull times).
#' @param max_pending_frac Largest share of pending patients at the current
#'   dose; above it accrual to dose finding is suspended.
#' @param min_completed Patients at the current dose with a completed DLT
#'   window needed before escalation.
#' @param min_followup_frac Share of the DLT window every pending patient at
#'   the current dose must have been followed before escalation.
#' @param resp_window Length of the response assessment window.
#' @param late_resp_frac Share of the responses occurring in the second half of
#'   the response window (Weibull times).
#' @param bf_cap A dose with this many patients takes no more backfill
#'   patients (0 switches backfilling off).
#' @param bf_dose Which open dose a backfill patient receives: `"highest"` or
#'   `"lowest"`.
#' @param turn_away Turn away patients who arrive while dose finding waits and
#'   no backfill dose is open (the published design; otherwise they are not
#'   counted and the trial simply waits for the next event).
#' @param reconcile_from Which conflicting backfill dose starts the pooling:
#'   `"highest"` or `"lowest"`.
#' @param rho Correlation of the latent normals linking a patient's DLT and
#'   response, between -1 and 1.
#' @param decision_rule `"completed"` (decide on completed outcomes only,
#'   the published design) or `"tite"` (decide with the follow-up of pending
#'   patients, the package's option).
#' @return An object of class `c("backfill_design", "dw_design")`.
#' @references Zhao Y, Yuan Y, Korn EL, Freidlin B (2024). Backfilling
#'   patients in phase I dose-escalation trials using Bayesian optimal interval
#'   design (BOIN). *Clinical Cancer Research*, 30(4), 673-679.
#'
#'   Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event Bayesian
#'   optimal interval design to accelerate phase I trials. *Clinical Cancer
#'   Research*, 24(20), 4921-4930.
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                      dlt_window = 1, accrual_rate = 2)
#' d
#' @export
backfill_design <- function(target, n_cohorts, cohort_size = 3, start_dose = 1,
                            n_earlystop = 100, p_saf = 0.6 * target, p_tox = 1.4 * target,
                            cutoff_eli = 0.95, extrasafe = FALSE, offset = 0.05,
                            earlystop_regardless = FALSE, max_n = NULL, bound_mtd = FALSE,
                            min_n_mtd = 0, dlt_window, accrual_rate,
                            accrual_dist = "exponential", dlt_time_dist = "weibull",
                            late_dlt_frac = 0.5, max_pending_frac = 0.5, min_completed = 0,
                            min_followup_frac = 0, resp_window = dlt_window,
                            late_resp_frac = 0.5, bf_cap = 12, bf_dose = "highest",
                            turn_away = TRUE, reconcile_from = "highest", rho = 0,
                            decision_rule = "completed") {
  if (missing(p_tox)) check_default_upper_rate(target)
  boin <- boin_design(target = target, n_cohorts = n_cohorts, cohort_size = cohort_size,
                      start_dose = start_dose, n_earlystop = n_earlystop, p_saf = p_saf,
                      p_tox = p_tox, cutoff_eli = cutoff_eli, extrasafe = extrasafe,
                      offset = offset, earlystop_regardless = earlystop_regardless,
                      max_n = max_n, bound_mtd = bound_mtd, min_n_mtd = min_n_mtd)
  if (missing(dlt_window)) dw_abort("`dlt_window` must be given: the length of the DLT window.")
  if (missing(accrual_rate)) {
    dw_abort("`accrual_rate` must be given: the mean number of arrivals per time unit.")
  }
  tite <- tite_check_settings(dlt_window, accrual_rate, accrual_dist, dlt_time_dist,
                              late_dlt_frac, max_pending_frac, min_completed, min_followup_frac)
  check_number(resp_window, "resp_window", 0, Inf, open = c(TRUE, FALSE))
  check_prob(late_resp_frac, "late_resp_frac")
  bf_cap <- check_count(bf_cap, "bf_cap", 0, 100)
  # The current dose holds its dose-finding patients and those backfilled while it was lower.
  tite_check_min_completed(tite$min_completed, dw_sample_size(boin) + bf_cap,
                           "the design's sample size plus `bf_cap`,")
  check_choice(bf_dose, "bf_dose", c("highest", "lowest"))
  check_flag(turn_away, "turn_away")
  check_choice(reconcile_from, "reconcile_from", c("highest", "lowest"))
  check_number(rho, "rho", -1, 1)
  check_choice(decision_rule, "decision_rule", c("tite", "completed"))
  out <- c(boin[setdiff(names(boin), c("titration", "titration_max_dose"))],
           tite, list(resp_window = as.numeric(resp_window), late_resp_frac = late_resp_frac,
                      bf_cap = bf_cap, bf_dose = bf_dose, turn_away = turn_away,
                      reconcile_from = reconcile_from, rho = rho,
                      decision_rule = decision_rule))
  out$name <- "BOIN with backfill"
  class(out) <- c("backfill_design", "dw_design")
  dw_seal(out)
}

#' @export
print.backfill_design <- function(x, ...) {
  cat("BOIN design with backfill patients\n")
  cat(sprintf("  Target DLT rate %s; escalate if the DLT rate <= lambda_e = %.4f, ",
              format(x$target), x$lambda_e))
  cat(sprintf("de-escalate if >= lambda_d = %.4f\n", x$lambda_d))
  print_boin_rules(x, "dose-finding ")
  cat(sprintf("  DLT window %s, response window %s; %s arrivals at %s per time unit\n",
              format(x$dlt_window), format(x$resp_window), x$accrual_dist,
              format(x$accrual_rate)))
  cat(sprintf("  Event times: %s; late share %s (DLT), %s (response); rho %s\n",
              x$dlt_time_dist, format(x$late_dlt_frac), format(x$late_resp_frac),
              format(x$rho)))
  if (x$decision_rule == "tite") {
    cat(sprintf(paste0("  Time-to-event decisions: suspend above %s%% pending; escalation ",
                       "needs %d completed patients and %s%% of the window followed\n"),
                format(100 * x$max_pending_frac), x$min_completed,
                format(100 * x$min_followup_frac)))
  } else {
    cat("  Decisions on completed outcomes, after the whole previous cohort is assessed\n")
  }
  cat(sprintf(paste0("  Backfill the %s open dose below the current one, up to %d patients ",
                     "per dose; arrivals without an open dose are %s\n"),
              x$bf_dose, x$bf_cap, if (x$turn_away) "turned away" else "not enrolled"))
  cat(sprintf("  Reconcile from the %s conflicting backfill dose\n", x$reconcile_from))
  n_show <- boin_table_width(x)
  cat("\nDecision table by number of patients with complete data at the current dose\n")
  cat("(NA: the decision is not possible with that many patients)\n")
  print(boin_decision_matrix(x$tables, n_show), na.print = "NA")
  invisible(x)
}

# Arguments of the native routines for J doses. The count tables must cover every patient count
# a dose or a pooled range of doses can reach: all dose-finding patients plus up to bf_cap
# backfill patients per dose.
backfill_native_args <- function(design, J) {
  n_df <- design$n_cohorts * design$cohort_size
  if (!is.null(design$max_n)) n_df <- min(n_df, design$max_n)
  need <- max(3L, n_df + J * design$bf_cap)
  tables <- design$tables
  if (length(tables$n) < need) {
    tables <- boin_count_tables(design$lambda_e, design$lambda_d, design$target,
                                design$cutoff_eli, need)
  }
  list(tite_mode = if (design$decision_rule == "tite") 1L else 0L,
       cohort_sizes = rep(as.integer(design$cohort_size), design$n_cohorts),
       start_dose = design$start_dose, n_earlystop = design$n_earlystop,
       earlystop_regardless = design$earlystop_regardless, extrasafe = design$extrasafe,
       target = design$target, cutoff_eli = design$cutoff_eli, offset = design$offset,
       b_e = tables$b_e, b_d = tables$b_d, b_elim = tables$b_elim,
       max_n = if (is.null(design$max_n)) .Machine$integer.max else design$max_n,
       lambda_e = design$lambda_e, lambda_d = design$lambda_d,
       max_pending_frac = design$max_pending_frac, min_completed = design$min_completed,
       min_followup_frac = design$min_followup_frac, dlt_window = design$dlt_window,
       accrual_dist = design$accrual_dist_code, accrual_rate = design$accrual_rate,
       dlt_time_dist = design$dlt_time_dist_code, late_dlt_frac = design$late_dlt_frac,
       resp_window = design$resp_window, late_resp_frac = design$late_resp_frac,
       rho = design$rho, bf_cap = design$bf_cap,
       bf_lowest = if (design$bf_dose == "lowest") 1L else 0L,
       reconcile_lowest = if (design$reconcile_from == "lowest") 1L else 0L,
       turn_away = if (design$turn_away) 1L else 0L)
}

# The scenario of a backfill simulation or replay: true DLT and response probabilities per dose.
backfill_check_scenario <- function(design, true_tox, true_resp) {
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  true_resp <- check_prob_vector(true_resp, "true_resp", J)
  check_start_in_scenario(design, J, "`true_tox`")
  list(true_tox = true_tox, true_resp = true_resp, J = J)
}

backfill_stop_labels <- c(
  "0" = "lowest dose eliminated as too toxic",
  "1" = "extra safety rule at the lowest dose",
  "2" = "n_earlystop patients reached at a dose",
  "3" = "cap max_n on dose-finding patients reached",
  "4" = "all cohorts treated"
)

#' Operating characteristics of a BOIN design with backfill
#'
#' Simulates `n_sims` trials of the design in continuous time under the true
#' DLT and response probabilities (see [backfill_design()]) and selects each
#' trial's MTD from the data of all its patients, dose-finding and backfill,
#' as [select_mtd()] does for BOIN.
#'
#' Arrival times and the response outcomes (and backfill patients' DLT
#' outcomes) come from two generators of the simulation seeded from R's
#' stream, one seed per chunk of 1000 trials drawn before any trial runs; the
#' dose-finding DLT outcomes come from R's stream. So `set.seed()` or `seed`
#' makes the result reproducible.
#'
#' @param design A `backfill_design`.
#' @param true_tox True probability of a DLT within the DLT window, per dose.
#' @param true_resp True probability of a response within the response window,
#'   per dose.
#' @inheritParams simulate_oc.boin_design
#' @return A [dw_oc] object. Per dose it shows all patients, dose-finding and
#'   backfill patients, DLTs and responses; overall, the sample size, the
#'   duration (until the last patient's DLT window ends), the dose-finding and
#'   backfill patients, the suspensions of dose finding, the time suspended and
#'   the patients turned away. With `keep_trials = TRUE` its `trials` element
#'   holds the per-trial results (`n_pts`, `n_tox`, `n_bf`, `n_resp`,
#'   `eliminated`, `cohorts_used`, `stop_code`, `duration`, `n_suspensions`,
#'   `time_suspended`, `n_turned_away`, `mtd`, `reason`).
#' @references Zhao Y, Yuan Y, Korn EL, Freidlin B (2024). Backfilling
#'   patients in phase I dose-escalation trials using Bayesian optimal interval
#'   design (BOIN). *Clinical Cancer Research*, 30(4), 673-679.
#' @examples
#' d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                      dlt_window = 1, accrual_rate = 2)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6),
#'                   true_resp = c(0.1, 0.3, 0.4, 0.4, 0.4), n_sims = 200, seed = 1)
#' oc
#' @export
simulate_oc.backfill_design <- function(design, true_tox, true_resp, n_sims = 10000,
                                        seed = NULL, progress = interactive(),
                                        keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- backfill_check_scenario(design, true_tox, true_resp)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  a <- backfill_native_args(design, sc$J)
  plan <- oc_plan(
    design, "BOIN with backfill",
    truth = list(`True DLT rate` = sc$true_tox, `True response rate` = sc$true_resp),
    seeded = TRUE,
    run = function(n, seed) {
      trials <- backfill_simulate_cpp(n, a$tite_mode, sc$true_tox, sc$true_resp, a$cohort_sizes,
                                      a$start_dose, a$n_earlystop, a$earlystop_regardless,
                                      a$extrasafe, a$target, a$cutoff_eli, a$offset, a$b_e,
                                      a$b_d, a$b_elim, a$max_n, a$lambda_e, a$lambda_d,
                                      a$max_pending_frac, a$min_completed,
                                      a$min_followup_frac, a$dlt_window, a$accrual_dist,
                                      a$accrual_rate, a$dlt_time_dist, a$late_dlt_frac,
                                      a$resp_window, a$late_resp_frac, a$rho, a$bf_cap,
                                      a$bf_lowest, a$reconcile_lowest, a$turn_away, seed)
      boin_select_trials(design, trials)
    },
    measure = function(trials) {
      n_df <- trials$n_pts - trials$n_bf
      list(selected = trials$mtd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, `Dose-finding patients` = n_df,
                           `Backfill patients` = trials$n_bf, DLTs = trials$n_tox,
                           Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients", Duration = trials$duration,
                          `Dose-finding patients` = "Dose-finding patients",
                          `Backfill patients` = "Backfill patients",
                          Suspensions = trials$n_suspensions,
                          `Time suspended` = trials$time_suspended,
                          `Patients turned away` = trials$n_turned_away))
    },
    no_select_labels = boin_reason_labels, stop_labels = backfill_stop_labels,
    unused_stops = dw_unused_codes(design, c(extrasafe = 1L, earlystop = 2L, max_n = 3L)),
    unused_reasons = dw_unused_codes(design, c(bound_mtd = 3L)),
    class = "backfill_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' Select the MTD of a BOIN trial with backfill
#'
#' The MTD is selected from all patients' data, dose-finding and backfill, by
#' the BOIN rule (see [select_mtd.boin_design()]).
#'
#' @param design A `backfill_design`.
#' @param n_pts Patients treated at each dose (dose-finding and backfill).
#' @param n_tox DLTs observed at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_mtd`, as [select_mtd.boin_design()].
#' @examples
#' d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3,
#'                      dlt_window = 1, accrual_rate = 2)
#' select_mtd(d, n_pts = c(9, 12, 12, 6, 0), n_tox = c(0, 1, 3, 3, 0))
#' @inherit backfill_design references
#' @export
select_mtd.backfill_design <- function(design, n_pts, n_tox, ...) {
  check_dots(...)
  out <- select_mtd.boin_design(design, n_pts, n_tox)
  out$design_name <- "BOIN with backfill"
  out
}

#' Replay one trial from given streams of uniforms
#'
#' Runs one trial of the design by exactly the rules of its simulation, taking
#' every random number from three streams of uniforms instead of random
#' generators, and returns the trial patient by patient. With the uniforms a
#' simulated trial drew it reproduces that trial; with chosen values it plays
#' a chosen scenario (for example `de_u` values below a dose's DLT probability
#' give DLTs).
#'
#' @param design A design object; methods exist for [backfill_design()].
#' @param ... Arguments of the method.
#' @return For a backfill design, an object of class `dw_trial_replay`: a list
#'   with `patients` (a data frame with one row per patient in enrolment
#'   order: `dose`, `backfill`, `dlt` (a DLT within the window, observed or
#'   not by the end), `entry`, `outcome_known` (the DLT time, or the end of
#'   the window without DLT) and `response_time` (`Inf` without a response)),
#'   `doses` (the tallies per dose), `cohorts_used`, `stop_code`,
#'   `stop_reason`, `n_suspensions` and `used`, the number of values taken
#'   from each stream.
#' @inherit backfill_design references
#' @export
replay_trial <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("replay_trial")
}

#' @export
replay_trial.default <- function(design, ...) {
  dw_no_method(design, "replay_trial", "trial replay")
}

#' @rdname replay_trial
#' @param de_u Uniforms for the DLT outcomes of dose-finding patients: each
#'   cohort of m takes m values (a DLT when the value is below the dose's DLT
#'   probability).
#' @param gap_u Uniforms for the times between arrivals, one per arrival
#'   (none with fixed accrual): exponential gaps are \eqn{-\log(1 - v)} /
#'   `accrual_rate`, uniform ones \eqn{2v} / `accrual_rate`.
#' @param extra_u Uniforms for every patient's response (one per patient) and,
#'   before it, for each backfill patient's DLT.
#' @param true_tox,true_resp True DLT and response probabilities per dose.
#' @examples
#' d <- backfill_design(target = 0.3, n_cohorts = 4, cohort_size = 3,
#'                      dlt_window = 1, accrual_rate = 2)
#' set.seed(2)
#' replay_trial(d, de_u = runif(12), gap_u = runif(60), extra_u = runif(80),
#'              true_tox = c(0.05, 0.15, 0.3, 0.45), true_resp = c(0.2, 0.4, 0.5, 0.5))
#' @export
replay_trial.backfill_design <- function(design, de_u, gap_u, extra_u, true_tox, true_resp,
                                         ...) {
  check_dots(...)
  de_u <- backfill_check_stream(de_u, "de_u")
  gap_u <- backfill_check_stream(gap_u, "gap_u")
  extra_u <- backfill_check_stream(extra_u, "extra_u")
  sc <- backfill_check_scenario(design, true_tox, true_resp)
  a <- backfill_native_args(design, sc$J)
  r <- tryCatch(
    backfill_replay_cpp(de_u, gap_u, extra_u, a$tite_mode, sc$true_tox, sc$true_resp,
                        a$cohort_sizes, a$start_dose, a$n_earlystop, a$earlystop_regardless,
                        a$extrasafe, a$target, a$cutoff_eli, a$offset, a$b_e, a$b_d,
                        a$b_elim, a$max_n, a$lambda_e, a$lambda_d, a$max_pending_frac,
                        a$min_completed, a$min_followup_frac, a$dlt_window, a$accrual_dist,
                        a$accrual_rate, a$dlt_time_dist, a$late_dlt_frac, a$resp_window,
                        a$late_resp_frac, a$rho, a$bf_cap, a$bf_lowest, a$reconcile_lowest,
                        a$turn_away),
    error = function(e) {
      msg <- conditionMessage(e)
      name <- sub("^the scripted stream '([a-z_]+)' ran out$", "\\1", msg)
      if (identical(name, msg)) stop(e)
      given <- length(list(de_u = de_u, gap_u = gap_u, extra_u = extra_u)[[name]])
      dw_abort(sprintf("%s: the trial needs more than the %d values of `%s`.", msg, given,
                       name))
    })
  patients <- data.frame(patient = seq_along(r$dose), dose = r$dose, backfill = r$backfill,
                         dlt = r$dlt, entry = r$entry, outcome_known = r$done,
                         response_time = r$response)
  by_dose <- function(x) vapply(seq_len(sc$J), function(j) sum(x & r$dose == j), 0L)
  doses <- data.frame(dose = seq_len(sc$J), n_pts = by_dose(TRUE),
                      n_backfill = by_dose(r$backfill), n_tox = by_dose(r$dlt),
                      n_resp = by_dose(is.finite(r$response)))
  structure(list(patients = patients, doses = doses, cohorts_used = r$cohorts_used,
                 stop_code = r$stop_code,
                 stop_reason = unname(backfill_stop_labels[as.character(r$stop_code)]),
                 n_suspensions = r$n_suspensions,
                 used = c(de_u = r$used[1], gap_u = r$used[2], extra_u = r$used[3]),
                 given = c(de_u = length(de_u), gap_u = length(gap_u),
                           extra_u = length(extra_u)),
                 design_name = "BOIN with backfill"),
            class = "dw_trial_replay")
}

# A stream of uniforms: a numeric vector (possibly empty) of values in [0, 1).
backfill_check_stream <- function(x, name) {
  if (!is.numeric(x) || !is.null(dim(x))) {
    dw_fail(name, "a numeric vector of uniforms in [0, 1)", x)
  }
  bad <- which(is.na(x) | x < 0 | x >= 1)
  if (length(bad)) {
    dw_abort(sprintf("`%s` must be a numeric vector of uniforms in [0, 1), but element %d is %s.",
                     name, bad[1], dw_describe(x[bad[1]])))
  }
  as.numeric(x)
}

#' @export
print.dw_trial_replay <- function(x, digits = 3, ...) {
  p <- x$patients
  cat(sprintf("%s: one trial replayed from given uniforms\n", x$design_name))
  cat(sprintf("  %d patients (%d dose-finding, %d backfill) in %d cohorts; %d suspensions\n",
              nrow(p), sum(!p$backfill), sum(p$backfill), x$cohorts_used, x$n_suspensions))
  cat(sprintf("  Trial ended because: %s\n", x$stop_reason))
  cat(sprintf("  Uniforms used: de_u %d of %d, gap_u %d of %d, extra_u %d of %d\n\n",
              x$used[["de_u"]], x$given[["de_u"]], x$used[["gap_u"]], x$given[["gap_u"]],
              x$used[["extra_u"]], x$given[["extra_u"]]))
  print(x$doses, row.names = FALSE)
  cat("\n")
  dw_print_table(p, digits)
  invisible(x)
}
