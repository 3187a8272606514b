# BF-BOIN-ET: time-to-event dose finding on toxicity with backfilling of lower doses that show
# efficacy. The design, its operating characteristics and the OBD of a finished trial.

# Largest count per dose the acceptability tables of a backfill design may cover.
bf_boin_et_table_limit <- 1000L

#' BF-BOIN-ET design: BOIN-ET with backfilling
#'
#' Sets up a BF-BOIN-ET design: time-to-event dose finding on toxicity with
#' the BOIN-ET boundaries (see [boin_et_design()] and
#' [tite_boin_et_design()]), and backfilling: while the trial waits for the
#' toxicity outcomes of the cohort at the current dose, patients who arrive
#' are enrolled at lower doses that have shown enough efficacy.
#'
#' **Dose finding.** A cohort's decision is due once its toxicity outcomes
#' are all known: at the end of the last patient's toxicity window, or at the
#' cohort's latest simulated toxicity time if that comes first; it is taken at
#' the first arrival from then on (who becomes the next cohort's first
#' patient). With
#' `max_pending_frac` above 0 it may come earlier, once the \eqn{1 -}
#' `max_pending_frac` quantile of the toxicity outcome times at the current
#' dose is reached. After the last cohort the decision waits `last_followup`
#' longer. With the time-to-event toxicity estimate \eqn{\hat p_T} of the
#' current dose (see [tite_boin_et_design()]): escalate if \eqn{\hat p_T \le
#' \lambda_1}, de-escalate if \eqn{\hat p_T > \lambda_2} (but stay with one
#' toxicity among three patients), stay otherwise. Doses are eliminated for
#' good once they have treated `n_elim_min` patients, as too toxic (with every
#' higher dose) if \eqn{P(p_T > \phi \mid data) >} `cutoff_tox` and as futile
#' if \eqn{P(p_E < \delta_1 \mid data) >} `cutoff_eff`, counting pending
#' patients as patients without an event. The trial stops when no dose is
#' admissible, when it must move below the lowest or above the highest dose
#' and that dose is not admissible, when a de-escalation finds no admissible
#' dose, or once the current dose has `n_stop` patients and the rule would keep
#' the trial there.
#'
#' **Backfilling.** Backfill patients are enrolled while the current dose is
#' above dose 1, at the admissible doses from the lowest dose whose efficacy
#' estimate reaches `bf_eff_threshold` up to the dose below the current one
#' (after an escalation, up to the dose just left; after a de-escalation, up
#' to two doses below it), among those that have patients and fewer than
#' `n_stop`. The dose is the one with the highest expected utility
#' \deqn{u = s_{00}(1-p_T)(1-p_E) + s_{10} p_T (1-p_E) + s_{01}(1-p_T) p_E +
#' s_{11} p_T p_E}
#' (`score_none`, `score_tox_only`, `score_eff_only`, `score_both`) with
#' \eqn{p_T} the isotonic regression of the toxicity estimates of those doses
#' and \eqn{p_E} their efficacy estimates; on a tie the higher dose.
#'
#' **OBD.** Among the tried doses whose counts are acceptable (by the two
#' elimination rules, each dose on its own), the dose with the highest
#' utility (toxicity by isotonic regression of \eqn{x_T/n}, efficacy
#' \eqn{x_E/n}) among those up to the top of the isotonic toxicity block
#' closest to `target_tox`, the lowest on a tie (see
#' [select_obd.bf_boin_et_design()]). A trial that stopped with no
#' admissible dose before enrolling the planned sample size selects none.
#'
#' [next_dose.bf_boin_et_design()] applies these rules to a running trial.
#'
#' The defaults of `n_stop` (12), `max_pending_frac` (0, wait for the
#' cohort's toxicity outcomes), `last_followup` (the excess of the efficacy
#' window over the toxicity window, so that the last cohort's efficacy is
#' assessed before the OBD is chosen), `bf_eff_threshold` (the efficacy
#' boundary \eqn{\eta_1} of [boin_et_boundaries()]) and the scores (those of
#' BOIN-ET's scoring utility) are the package's choices.
#'
#' @inheritParams tite_boin_et_design
#' @param n_stop Patients at the current dose from which the trial may stop;
#'   also the number of patients below which a dose takes backfill patients.
#' @param bf_eff_threshold Efficacy estimate that opens a dose for
#'   backfilling; `NULL` for the design's \eqn{\eta_1}.
#' @param score_none,score_tox_only,score_eff_only,score_both Utility scores
#'   of no event, toxicity only, response only and both.
#' @param max_pending_frac Share of toxicity outcomes at the current dose that
#'   may still be pending at a decision, in \[0, 1\]; 0 waits for the cohort.
#' @param last_followup Extra time before the decision after the last
#'   cohort; `NULL` for `max(eff_window - tox_window, 0)`.
#' @param weibull `NULL`, or per-dose Weibull parameters (see
#'   [tite_boin_et_design()]).
#' @return An object of class `c("bf_boin_et_design", "dw_design")`.
#' @references Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on both
#'   efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349. \doi{10.1002/pst.1995}
#'
#'   Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal interval
#'   design for dose finding based on both efficacy and toxicity outcomes.
#'   *Pharmaceutical Statistics*, 17(4), 383-395. \doi{10.1002/pst.1864}
#'
#'   Zhao Y, Yuan Y, Korn EL, Freidlin B (2024). Backfilling patients in phase
#'   I dose-escalation trials using Bayesian optimal interval design (BOIN).
#'   *Clinical Cancer Research*, 30(4), 673-679.
#' @examples
#' d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                        tox_window = 30, eff_window = 60, accrual_rate = 0.3)
#' d
#' @export
bf_boin_et_design <- function(target_tox, target_eff, n_cohorts, cohort_size = 3, start_dose = 1,
                              n_stop = 12, tox_lower = 0.15 * target_tox,
                              tox_upper = 1.4 * target_tox, eff_lower = 0.6 * target_eff,
                              cutoff_tox = 0.95, cutoff_eff = 0.90, n_elim_min = 3,
                              bf_eff_threshold = NULL, score_none = 40, score_tox_only = 0,
                              score_eff_only = 100, score_both = 60, max_pending_frac = 0,
                              last_followup = NULL, tox_window, eff_window = tox_window,
                              accrual_rate, accrual_dist = "exponential",
                              event_time_dist = "weibull", late_tox_frac = 0.5,
                              late_eff_frac = 0.5, weibull = NULL) {
  check_prob(target_tox, "target_tox")
  check_prob(target_eff, "target_eff")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_stop <- check_count(n_stop, "n_stop", 1)
  b <- boin_et_boundaries(target_tox, target_eff, tox_lower, tox_upper, eff_lower)
  check_prob(cutoff_tox, "cutoff_tox")
  check_prob(cutoff_eff, "cutoff_eff")
  n_elim_min <- check_count(n_elim_min, "n_elim_min", 1)
  if (is.null(bf_eff_threshold)) bf_eff_threshold <- b[["eta_1"]]
  check_number(bf_eff_threshold, "bf_eff_threshold", 0, 1, open = c(TRUE, FALSE))
  for (nm in c("score_none", "score_tox_only", "score_eff_only", "score_both")) {
    check_number(get(nm), nm, 0, 100)
  }
  if (score_none == 0 && score_tox_only == 0 && score_eff_only == 0 && score_both == 0) {
    dw_abort(paste0("`score_none`, `score_tox_only`, `score_eff_only` and `score_both` must ",
                    "give some outcome a positive score, not 0 to all four: the utility that ",
                    "chooses backfill doses and the OBD would rank every dose alike."))
  }
  check_number(max_pending_frac, "max_pending_frac", 0, 1)
  if (missing(tox_window)) {
    dw_abort("`tox_window` must be given: the length of the toxicity assessment window.")
  }
  if (missing(accrual_rate)) {
    dw_abort("`accrual_rate` must be given: the mean number of patients enrolled per time unit.")
  }
  timing <- et_check_timing_settings(tox_window, eff_window, accrual_rate, accrual_dist,
                                     event_time_dist, late_tox_frac, late_eff_frac, weibull, 0)
  if (is.null(last_followup)) last_followup <- max(timing$eff_window - timing$tox_window, 0)
  check_number(last_followup, "last_followup", 0)
  # Arrivals while one decision is pending; tens of thousands would be no trial.
  if (timing$accrual_rate * (timing$tox_window + last_followup) > 10000) {
    dw_abort(sprintf(paste0("`accrual_rate` times (`tox_window` + `last_followup`), the expected ",
                            "arrivals while one decision is pending, must be at most 10000, ",
                            "not %s."),
                     format(timing$accrual_rate * (timing$tox_window + last_followup))))
  }
  if (!is.null(timing$weibull) && length(timing$weibull$tox_shape) < start_dose) {
    dw_abort(sprintf(paste0("`start_dose` (%d) must be one of the %d doses of the `weibull` ",
                            "parameters."), start_dose, length(timing$weibull$tox_shape)))
  }
  # A dose takes backfill patients only while it has fewer than n_stop, so no dose holds more
  # than n_stop patients plus every cohort: the tables cover that many.
  n_max <- as.numeric(n_cohorts) * cohort_size + n_stop
  if (n_max > bf_boin_et_table_limit) {
    dw_abort(sprintf(paste0("A dose can reach %s patients with these `n_cohorts`, `cohort_size` ",
                            "and `n_stop`; at most %d are supported."), format(n_max),
                     bf_boin_et_table_limit))
  }
  design <- structure(
    list(name = "BF-BOIN-ET", target_tox = target_tox, target_eff = target_eff,
         n_cohorts = n_cohorts, cohort_size = cohort_size, start_dose = start_dose,
         n_stop = n_stop, tox_lower = tox_lower, tox_upper = tox_upper, eff_lower = eff_lower,
         lambda_1 = b[["lambda_1"]], lambda_2 = b[["lambda_2"]], eta_1 = b[["eta_1"]],
         cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff, n_elim_min = n_elim_min,
         bf_eff_threshold = bf_eff_threshold, score_none = score_none,
         score_tox_only = score_tox_only, score_eff_only = score_eff_only,
         score_both = score_both, max_pending_frac = as.numeric(max_pending_frac),
         last_followup = as.numeric(last_followup), timing = timing),
    class = c("bf_boin_et_design", "dw_design"))
  n_chk <- seq(n_elim_min, max(n_max, n_elim_min))
  if (!all(boin_et_tox_ok(design, n_chk, 0L))) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a dose without toxicities ",
                            "is never eliminated; %s with target_tox %s is not."),
                     format(cutoff_tox), format(target_tox)))
  }
  if (!all(boin_et_eff_ok(design, n_chk, n_chk))) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be high enough that a dose where every patient ",
                            "responded is never futile; %s with eff_lower %s is not."),
                     format(cutoff_eff), format(eff_lower)))
  }
  design$tables <- boin_et_acceptability(design, as.integer(n_max))
  dw_seal(design)
}

# Count boundaries by number of patients with every outcome known, read from the rules.
bf_boin_et_decision_matrix <- function(design, n_show) {
  tab <- design$tables
  t <- tab$table_n_max + 1L
  rows <- vapply(n_show, function(n) {
    x <- 0:n
    first <- function(v) if (any(v)) x[which(v)[1]] else NA_integer_
    last <- function(v) if (any(v)) x[max(which(v))] else NA_integer_
    deesc <- x / n > design$lambda_2 & !(n == 3L & x == 1L)
    c(last(x / n <= design$lambda_1), first(deesc), first(x / n >= design$bf_eff_threshold),
      first(tab$tox_ok[n * t + x + 1L] != 1L), last(tab$eff_ok[n * t + x + 1L] != 1L))
  }, integer(5))
  dimnames(rows) <- list(c("Escalate if # of toxicities <=", "De-escalate if # of toxicities >=",
                           "Open for backfill if # of responses >=",
                           "Eliminate (too toxic) if # of toxicities >=",
                           "Eliminate (futile) if # of responses <="), n_show)
  rows
}

#' @export
print.bf_boin_et_design <- function(x, ...) {
  cat("BF-BOIN-ET design: time-to-event BOIN-ET dose finding with backfilling\n")
  cat(sprintf("  Target toxicity rate %s, target efficacy rate %s\n", format(x$target_tox),
              format(x$target_eff)))
  cat("  Decisions on the time-to-event toxicity estimate at the current dose:\n")
  cat(sprintf("    escalate if <= lambda_1 = %.4f; de-escalate if > lambda_2 = %.4f\n",
              x$lambda_1, x$lambda_2))
  cat("    (stay with 1 toxicity in 3 patients); otherwise stay\n")
  cat(sprintf("  Eliminate for good a dose and higher doses if P(toxicity > %s | data) > %s\n",
              format(x$target_tox), format(x$cutoff_tox)))
  cat(sprintf("  Eliminate for good a futile dose if P(efficacy < %s | data) > %s\n",
              format(signif(x$eff_lower, 4)), format(x$cutoff_eff)))
  cat(sprintf("    (from %d patients; pending patients count as patients without an event)\n",
              x$n_elim_min))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d%s\n", x$n_cohorts, x$cohort_size,
              x$start_dose, if (dw_rule_reachable(x, x$n_stop))
                sprintf("; stop rule from %d patients", x$n_stop) else ""))
  cat(sprintf(paste0("  Backfill lower admissible doses with efficacy >= %.4f and fewer than %d ",
                     "patients,\n    chosen by utility (scores %s, %s, %s, %s)\n"),
              x$bf_eff_threshold, x$n_stop, format(x$score_none), format(x$score_tox_only),
              format(x$score_eff_only), format(x$score_both)))
  print_et_timing(x$timing)
  cat(sprintf("  Decide once the cohort's toxicity outcomes are due%s;\n",
              if (x$max_pending_frac > 0) sprintf(" (up to %s%% pending)",
                                                  format(100 * x$max_pending_frac)) else ""))
  cat(sprintf("    after the last cohort, %s later\n", format(x$last_followup)))
  n_max <- min(x$tables$table_n_max, x$n_cohorts * x$cohort_size)
  n_show <- unique(pmin(seq_len(ceiling(n_max / x$cohort_size)) * x$cohort_size, n_max))
  cat("\nDecision table with every outcome known, by number of patients at a dose\n")
  cat("(NA: not possible with that many patients)\n")
  print(bf_boin_et_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

bf_boin_et_stop_labels <- c(
  "0" = "no admissible dose",
  "1" = "de-escalation below an inadmissible lowest dose",
  "2" = "escalation above an inadmissible highest dose",
  "3" = "no admissible dose below the proposed dose",
  "4" = "n_stop patients at the current dose",
  "5" = "all cohorts enrolled"
)

bf_boin_et_reason_labels <- c(
  "1" = "trial stopped early (no admissible dose)",
  "2" = "no tried dose acceptable"
)

#' Operating characteristics of a BF-BOIN-ET design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals,
#' toxicity and efficacy times, backfilling; see [bf_boin_et_design()]),
#' each selecting its OBD from the counts known at its last decision. Each
#' patient's toxicity and response uniforms are linked by a Gaussian copula
#' with correlation `rho`. Everything is drawn from R's random stream, so
#' `seed` (or `set.seed()`) makes the result reproducible.
#'
#' Besides BOIN-ET's summaries the result reports, per dose, the mean number
#' of backfill patients, and overall the mean duration (until the last outcome
#' of any enrolled patient is known), the mean waiting time and the mean
#' number of backfill patients, each with its Monte Carlo standard error.
#'
#' The waiting time of a trial is its duration less the time that enrolling
#' its patients (dose-finding and backfill) takes at the accrual rate,
#' \eqn{(n - 1)/r}. Patients arrive throughout the trial and each is enrolled
#' or turned away, so with fixed gaps this is exactly the time during which
#' the trial enrolled no one while it waited for outcomes (the gaps of the
#' patients turned away because no dose was open for backfilling) plus the
#' follow-up from the last enrolment until the last outcome is known. With
#' random gaps the mean gap stands in for the drawn gaps of the enrolled
#' patients, so each trial's value is an approximation of that time.
#'
#' @param design A `bf_boin_et_design`.
#' @inheritParams simulate_oc.tite_boin_et_design
#' @return A [dw_oc] object (class `bf_boin_et_oc`); its `overall` table
#'   holds the mean sample size, duration, waiting time, backfill patients,
#'   toxicities and responses, and its `doses` table the mean backfill patients
#'   per dose (`Backfill patients_mean`, `Backfill patients_se`). With
#'   `keep_trials = TRUE` its `trials` element holds the per-trial results of
#'   the engine
#'   (`n_pts`, `n_bf`, `n_tox`, `n_resp`, `n_tox_bf`, `n_resp_bf`,
#'   `cohorts_used`, `stop_code`, `early_stop`, `obd` (`NA` for none),
#'   `duration`) and `reason`.
#' @inherit bf_boin_et_design references
#' @examples
#' d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                        tox_window = 30, eff_window = 60, accrual_rate = 0.3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.3, 0.5),
#'                   true_eff = c(0.1, 0.3, 0.6, 0.6, 0.6), n_sims = 300, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.bf_boin_et_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                          n_sims = 10000, seed = NULL,
                                          progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- et_check_scenario(design, true_tox, true_eff, rho)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  tab <- design$tables
  s <- design$timing
  w <- sc$weibull
  cohorts <- rep(as.integer(design$cohort_size), design$n_cohorts)
  total <- design$n_cohorts * design$cohort_size
  # Each dose takes backfill patients while it has fewer than n_stop: a trial holds at most its
  # cohorts and n_stop - 1 backfilled at every dose.
  J <- length(sc$true_tox)
  if (total + J * (design$n_stop - 1) > et_max_patients) {
    dw_abort(sprintf(paste0("A trial of this design over %d doses could hold %s patients (%s ",
                            "dose-finding and up to `n_stop` - 1 = %d backfilled at each dose); ",
                            "at most %d are supported."), J,
                     format(total + J * (design$n_stop - 1)), format(total), design$n_stop - 1L,
                     et_max_patients))
  }
  plan <- oc_plan(
    design, "BF-BOIN-ET",
    truth = list(`True toxicity` = sc$true_tox, `True efficacy` = sc$true_eff),
    run = function(n, seed) {
      trials <- bf_boin_et_simulate_cpp(n, sc$true_tox, sc$true_eff, sc$rho, cohorts,
                                        design$start_dose, design$lambda_1, design$lambda_2,
                                        design$bf_eff_threshold, design$n_elim_min,
                                        design$n_stop, design$max_pending_frac,
                                        design$last_followup, tab$tox_ok, tab$eff_ok,
                                        tab$table_n_max, design$target_tox, design$score_none,
                                        design$score_tox_only, design$score_eff_only,
                                        design$score_both, s$tox_window, s$eff_window,
                                        s$accrual_rate, s$accrual_type, s$time_model,
                                        w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale)
      obd <- trials$obd
      obd[which(obd <= 0L)] <- NA_integer_
      trials$obd <- obd
      # No OBD: an early stop before the planned sample size, or no acceptable dose at the end.
      trials$reason <- ifelse(!is.na(obd), 0L,
                              ifelse(trials$early_stop & rowSums(trials$n_pts) < total, 1L, 2L))
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, `Backfill patients` = trials$n_bf,
                           Toxicities = trials$n_tox, Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients", Duration = trials$duration,
                          `Waiting time (beyond enrolment)` = bf_boin_et_waiting(design, trials),
                          `Backfill patients` = "Backfill patients", Toxicities = "Toxicities",
                          Responses = "Responses"))
    },
    no_select_labels = bf_boin_et_reason_labels, stop_labels = bf_boin_et_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 4L), design$n_stop),
    selection_name = "OBD", extra = list(rho = sc$rho), class = "bf_boin_et_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Waiting time per trial: the duration less the time its patients take to enrol at the accrual
# rate, (patients - 1) / accrual_rate. Every arrival is enrolled or turned away, so with fixed
# gaps this is the time of the arrivals turned away before the last enrolment plus the follow-up
# from the last enrolment until the last outcome is known.
bf_boin_et_waiting <- function(design, trials) {
  trials$duration - (rowSums(trials$n_pts) - 1) / design$timing$accrual_rate
}

#' Select the OBD of a BF-BOIN-ET trial
#'
#' Selects the optimal biological dose from the counts of all patients of a
#' finished trial, dose-finding and backfill (see [bf_boin_et_design()]).
#' Among the tried doses, a dose is acceptable when neither of BOIN-ET's
#' elimination rules removes it on its own counts (from `n_elim_min`
#' patients). The toxicity estimates are the isotonic regression (equal
#' weights) of \eqn{x_T/n} over the tried doses; the estimated MTD is the
#' highest dose of the block closest to `target_tox` among the acceptable
#' doses; the OBD is the acceptable dose up to it with the highest utility
#' (rounded to ten decimals), the lowest on a tie. This is BOIN-ET's
#' selection "highest efficacy up to the estimated MTD" with the utility in
#' place of the efficacy.
#'
#' @param design A `bf_boin_et_design`.
#' @inheritParams select_obd.boin_et_design
#' @return An object of class `c("bf_boin_et_obd", "boin_et_obd", "dw_obd")`
#'   with the selected dose (`obd`, `NA` if none), the reason and a per-dose
#'   table of counts, estimates, utilities and acceptability.
#' @inherit bf_boin_et_design references
#' @examples
#' d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                        tox_window = 30, eff_window = 60, accrual_rate = 0.3)
#' select_obd(d, n_pts = c(9, 12, 12, 3), n_tox = c(0, 1, 3, 2), n_resp = c(2, 6, 8, 1))
#' @export
select_obd.bf_boin_et_design <- function(design, n_pts, n_tox, n_resp, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  resp <- check_trial_counts(n_pts, n_resp, names = c("n_pts", "n_resp"))
  n <- cnt$n
  y <- cnt$y
  r <- resp$y
  J <- length(n)
  if (max(n) > 2000L) dw_fail("n_pts", "at most 2000 at every dose", max(n))
  tox_ok <- boin_et_tox_ok(design, n, y)
  eff_ok <- boin_et_eff_ok(design, n, r)
  tried <- n > 0
  tox_est <- rep(NA_real_, J)
  if (any(tried)) tox_est[tried] <- dw_pava(y[tried] / n[tried])
  eff_est <- ifelse(tried, r / pmax(n, 1), NA_real_)
  utility <- bf_boin_et_utility(design, tox_est, eff_est)
  # BOIN-ET's selection by highest "efficacy" up to the estimated MTD, fed with the utility;
  # each dose acceptable on its own counts (relaxed elimination).
  n_max <- max(n)
  t <- n_max + 1L
  tables <- list(table_n_max = n_max, tox_ok = rep(1L, t * t), eff_ok = rep(1L, t * t))
  tables$tox_ok[n * t + y + 1L] <- as.integer(tox_ok)
  tables$eff_ok[n * t + r + 1L] <- as.integer(eff_ok)
  mat <- function(v) matrix(as.integer(v), nrow = 1L)
  sel <- boin_et_select_obd_cpp(mat(n), mat(y), mat(r),
                                matrix(ifelse(tried, utility, 0), nrow = 1L), FALSE,
                                tables$tox_ok, tables$eff_ok, n_max, 0L, design$target_tox,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 1L)
  table <- data.frame(dose = seq_len(J), n_pts = n, n_tox = y, n_resp = r,
                      tox_observed = ifelse(tried, y / pmax(n, 1), NA_real_),
                      tox_estimate = tox_est, eff_estimate = eff_est, utility = utility,
                      tox_ok = tox_ok, eff_ok = eff_ok, acceptable = tox_ok & eff_ok)
  reason <- c("an OBD was selected", bf_boin_et_reason_labels)[sel$reason + 1L]
  structure(list(obd = if (sel$obd > 0L) sel$obd else NA_integer_, reason_code = sel$reason,
                 reason = unname(reason), obd_method = "utility up to the estimated MTD",
                 table = table, design_name = "BF-BOIN-ET"),
            class = c("bf_boin_et_obd", "boin_et_obd", "dw_obd"))
}

# Expected utility of doses with toxicity and efficacy estimates p_t and p_e.
bf_boin_et_utility <- function(design, p_t, p_e) {
  design$score_none * (1 - p_t) * (1 - p_e) + design$score_tox_only * p_t * (1 - p_e) +
    design$score_eff_only * (1 - p_t) * p_e + design$score_both * p_t * p_e
}
