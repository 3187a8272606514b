# TITE-BOIN12: BOIN12 with late-onset toxicity and efficacy. The design, its operating
# characteristics, the next-dose decision of a running trial at a calendar time (the interim
# quantities from the native routine, then BOIN12's dose rule of R/rules-boin12.R) and the OBD of
# a finished trial.

# Engine codes of the two imputations of a pending outcome.
tite_boin12_impute_codes <- c(conditional = 0L, estimate = 1L)

#' TITE-BOIN12 design for late-onset toxicity and efficacy
#'
#' Sets up a TITE-BOIN12 design (Zhou et al. 2022): BOIN12
#' ([boin12_design()], whose utility, desirability, dose decision and OBD
#' selection it shares) for a DLT and a response that are assessed over
#' windows after enrolment, so that the next cohort need not wait for every
#' outcome of the last one.
#'
#' **Pending outcomes.** At a decision time \eqn{t}, over the patients of a
#' dose: \eqn{x} events and \eqn{r} outcomes without event are known, and a
#' patient enrolled at \eqn{a_i} whose outcome is pending has been followed for
#' the fraction \eqn{w_i = (t - a_i)/W} of the window \eqn{W}. The
#' time-to-event rate estimate is
#' \deqn{\hat\pi = x / (r + x + \sum_{\mathrm{pending}} w_i)}
#' (0 without data), for the DLT (window `tox_window`) and the response
#' (`eff_window`) alike.
#'
#' **Quasi-events.** A patient whose outcomes are known scores as in BOIN12. A
#' pending outcome is imputed: with `impute = "conditional"` by its expectation
#' given no event in the part of the window already followed, when event times
#' are uniform over the window,
#' \eqn{\tilde y = (1 - w)\hat\pi / (1 - w\hat\pi)}; with `impute = "estimate"`
#' by \eqn{\hat\pi} itself. The patient then adds its expected score
#' \eqn{\{100 (1-\tilde y_T)\tilde y_E + u_{00}(1-\tilde y_T)(1-\tilde y_E) +
#' u_{11}\tilde y_T\tilde y_E\}/100} to the quasi-event count \eqn{x}, and the
#' desirability of the dose is \eqn{P(U > u_b)} for
#' \eqn{U \sim Beta(a + x, b + n - x)}, with \eqn{n} its enrolled patients.
#'
#' **Admissible doses.** With pending patients counted by their followed
#' fraction, a dose is too toxic if
#' \eqn{P(p_T > \phi_T) \ge} `cutoff_tox` for
#' \eqn{p_T \sim Beta(1 + x_T, 1 + r_T + \sum w)}, which removes it and every
#' higher dose, and futile if \eqn{P(p_E \le \phi_E) \ge} `cutoff_eff` for
#' \eqn{p_E \sim Beta(1 + x_E, 1 + r_E + \sum w)}, which removes it alone.
#' Unlike BOIN12's tables, these rules apply from the first patient on.
#'
#' **Dose decision.** BOIN12's rule ([boin12_design()]) with the time-to-event
#' DLT rate \eqn{\hat\pi_T} at the current dose in place of the observed rate,
#' these desirabilities and this admissible set; the patient counts of the
#' rule (direct escalation, holding the next dose, early stopping) count every
#' enrolled patient, pending or not. The trial stops when no dose is
#' admissible.
#'
#' **Suspension of accrual.** The decision for the next cohort is due when
#' its first patient arrives; while fewer than `min_followed_frac` of the
#' patients at the current dose have both outcomes known, accrual is
#' suspended until more are. The last cohort is decided once every outcome is
#' known.
#'
#' **Simulation.** Patients arrive at `accrual_rate` per time unit with
#' exponential, uniform (on \eqn{(0, 2/r)}) or fixed gaps. A DLT (or response)
#' of probability \eqn{p} within its window falls uniformly over the window
#' (`event_time_dist = "uniform"`) or at a Weibull time; by default its
#' parameters come from the scenario as in TITE-BOIN (Yuan et al. 2018),
#' \eqn{F(W) = p} with the share `late_tox_frac` (`late_eff_frac`) of the
#' events in the second half of the window, or they are given per dose in
#' `weibull` (see [tite_boin_et_design()]). The response time scale is the
#' marginal response probability under either outcome model.
#'
#' **Defaults.** The BOIN12 settings take [boin12_design()]'s defaults (the
#' published BOIN12 and TITE-BOIN12 values: scores 60 and 40, cutoffs 0.95 and
#' 0.9). The suspension share 0.5 (decide only once at least half of the
#' patients at the current dose are fully assessed) and the conditional
#' imputation are TITE-BOIN12's (Zhou et al. 2022). Exponential gaps and
#' Weibull event times with half of the events late in the window are the
#' package's choices for simulations, following TITE-BOIN's simulation set-up;
#' the windows and the accrual rate have no defaults.
#'
#' @inheritParams boin12_design
#' @param tox_window,eff_window Lengths of the DLT and response assessment
#'   windows (any time unit, the same as `accrual_rate`'s).
#' @param accrual_rate Mean number of patients enrolled per time unit.
#' @param accrual_dist Gaps between enrolments in simulations:
#'   `"exponential"`, `"uniform"` or `"fixed"`.
#' @param event_time_dist Times of DLTs and responses within their windows in
#'   simulations: `"weibull"` or `"uniform"`.
#' @param late_tox_frac,late_eff_frac Share of the DLTs (responses) that occur
#'   in the second half of the window, from which each scenario's Weibull
#'   parameters are derived.
#' @param weibull `NULL`, or a list (or data frame) with per-dose vectors
#'   `tox_shape`, `tox_scale`, `eff_shape`, `eff_scale` of given Weibull
#'   times.
#' @param min_followed_frac Share of the patients at the current dose that must
#'   have both outcomes known before a decision, in \[0, 1\]; below it accrual
#'   is suspended. 0 never suspends.
#' @param impute How a pending outcome is imputed in the quasi-event count:
#'   `"conditional"` (its expectation given the follow-up without event) or
#'   `"estimate"` (the dose's time-to-event rate estimate).
#' @return An object of class `c("tite_boin12_design", "dw_design")`.
#' @references Zhou Y, Lin R, Lee JJ, Li D, Wang L, Li R, Yuan Y (2022).
#'   TITE-BOIN12: A Bayesian phase I/II trial design to find the optimal
#'   biological dose with late-onset toxicity and efficacy. *Statistics in
#'   Medicine*, 41(11), 1918-1931. \doi{10.1002/sim.9337}
#'
#'   Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian optimal
#'   interval phase I/II trial design for utility-based dose finding in
#'   immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event Bayesian
#'   optimal interval design to accelerate phase I trials. *Clinical Cancer
#'   Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10,
#'                         tox_window = 28, eff_window = 56, accrual_rate = 0.25)
#' d
#' @export
tite_boin12_design <- function(target, eff_min, n_cohorts, cohort_size = 3, start_dose = 1,
                               u11 = 60, u00 = 40, utility_bench = NULL, prior_a = 1,
                               prior_b = 1, cutoff_tox = 0.95, cutoff_eff = 0.9,
                               p_saf = 0.6 * target, p_tox = 1.4 * target, n_earlystop = 100,
                               earlystop_regardless = FALSE, n_hold = 6, n_explore = 6,
                               random_tiebreak = FALSE, strict_stop = FALSE,
                               explore_needs_current = FALSE,
                               utility_method = c("mean", "observed", "desirability"),
                               tox_window, eff_window, accrual_rate,
                               accrual_dist = "exponential", event_time_dist = "weibull",
                               late_tox_frac = 0.5, late_eff_frac = 0.5, weibull = NULL,
                               min_followed_frac = 0.5, impute = "conditional") {
  # BOIN12's own settings go to boin12_design() as given, so that its defaults and checks apply
  # (its default benchmark utility, and its message for a target too high for the default p_tox).
  b12 <- setdiff(names(formals(boin12_design)), "...")
  given <- intersect(names(match.call())[-1], b12)
  base <- do.call(boin12_design, mget(given, envir = environment()))
  if (missing(tox_window)) {
    dw_abort("`tox_window` must be given: the length of the DLT assessment window.")
  }
  if (missing(eff_window)) {
    dw_abort("`eff_window` must be given: the length of the response assessment window.")
  }
  if (missing(accrual_rate)) {
    dw_abort("`accrual_rate` must be given: the mean number of patients enrolled per time unit.")
  }
  timing <- et_check_timing_settings(tox_window, eff_window, accrual_rate, accrual_dist,
                                     event_time_dist, late_tox_frac, late_eff_frac, weibull,
                                     min_followed_frac)
  if (!is.null(timing$weibull) && length(timing$weibull$tox_shape) < base$start_dose) {
    dw_abort(sprintf(paste0("`start_dose` (%d) must be one of the %d doses of the `weibull` ",
                            "parameters."), base$start_dose, length(timing$weibull$tox_shape)))
  }
  check_choice(impute, "impute", names(tite_boin12_impute_codes))
  out <- base
  out$name <- "TITE-BOIN12"
  out$timing <- timing
  out$impute <- impute
  class(out) <- c("tite_boin12_design", "dw_design")
  dw_seal(out)
}

# Decision table with every outcome known, by patients at a dose: BOIN12's boundaries on the
# observed DLT rate and the posterior rules from the first patient on.
tite_boin12_decision_matrix <- function(x, n_show) {
  k <- seq_len(n_show)
  hold <- as.integer(floor(k * x$lambda_e + 1e-10) + 1L)
  hold[k < x$n_hold | hold > k] <- NA_integer_
  deesc <- as.integer(ceiling(k * x$lambda_d - 1e-10))
  deesc[deesc > k] <- NA_integer_
  elim <- futile <- rep(NA_integer_, n_show)
  for (n in k) {
    y <- 0:n
    toxic <- stats::pbeta(x$target, y + 1, n - y + 1, lower.tail = FALSE) >= x$cutoff_tox
    fut <- stats::pbeta(x$eff_min, y + 1, n - y + 1) >= x$cutoff_eff
    if (any(toxic)) elim[n] <- y[which(toxic)[1]]
    if (any(fut)) futile[n] <- max(y[fut])
  }
  m <- rbind(deesc, hold, elim, futile)
  dimnames(m) <- list(c("De-escalate if # of DLTs >=",
                        "Hold the next dose if # of DLTs >=",
                        "Eliminate (too toxic) if # of DLTs >=",
                        "Futile if # of responses <="), k)
  m
}

#' @export
print.tite_boin12_design <- function(x, ...) {
  s <- x$timing
  cat("TITE-BOIN12 design for utility-based dose finding\n")
  cat("  (late-onset toxicity and efficacy)\n")
  cat(sprintf("  Target DLT rate %s; lowest acceptable response rate %s\n", format(x$target),
              format(x$eff_min)))
  cat(sprintf(paste0("  lambda_e = %.4f, lambda_d = %.4f (p_saf %s, p_tox %s), applied to the\n",
                     "    time-to-event DLT rate at the current dose\n"), x$lambda_e, x$lambda_d,
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat("  Utility scores:\n")
  u <- matrix(c(100, x$u00, x$u11, 0), 2, 2,
              dimnames = list(c("  Response", "  No response"), c("No DLT", "DLT")))
  print(u)
  cat(sprintf("  Desirability: P(utility > %.4f | data), utility prior Beta(%s, %s)\n",
              x$utility_bench, format(x$prior_a), format(x$prior_b)))
  cat(sprintf("  Pending outcomes imputed by %s\n", if (x$impute == "conditional")
    "their expectation given the follow-up so far" else "the dose's time-to-event estimate"))
  cat(sprintf(paste0("  Too toxic if P(DLT rate > %s | data) >= %s; futile if\n",
                     "    P(response rate <= %s | data) >= %s (pending patients count by\n",
                     "    their followed share of the window)\n"),
              format(x$target), format(x$cutoff_tox), format(x$eff_min), format(x$cutoff_eff)))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d\n", x$n_cohorts, x$cohort_size,
              x$start_dose))
  cat(sprintf(paste0("  Escalate directly to an untried dose from %d patients%s; hold the next ",
                     "dose from %d patients\n"),
              x$n_explore, if (x$explore_needs_current) " (current dose admissible)" else "",
              x$n_hold))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a dose%s\n", x$n_earlystop,
                if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  } else {
    cat("  No early stopping by sample size at a dose\n")
  }
  cat(sprintf("  Ties: %s; %s\n", if (x$random_tiebreak) "broken at random" else
    "highest dose", if (x$strict_stop) "strict stopping" else
      "fallback to the nearest admissible dose"))
  print_et_timing(s)
  cat(if (s$min_followed_frac > 0) {
    sprintf(paste0("  Suspend accrual while fewer than %s%% of the patients at the current\n",
                   "    dose are fully assessed\n"), format(100 * s$min_followed_frac))
  } else {
    "  Never suspend accrual: decide when the next cohort is due\n"
  })
  cat(sprintf("  OBD utility estimate: %s\n", x$utility_method))
  n_show <- min(x$n_cohorts * x$cohort_size, max(x$n_earlystop, 3L * x$cohort_size, 9L))
  cat("\nDecision table with every outcome known, by number of patients at a dose\n")
  cat("(NA: not possible with that many patients)\n")
  print(tite_boin12_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

# Acceptability tables of the design's posterior rules for complete outcomes, by (patients,
# events) up to n_max patients: too toxic when P(p_T > phi_T) >= cutoff_tox and futile when
# P(p_E <= phi_E) >= cutoff_eff, from the first patient on, as the trial judges its doses once
# every outcome is known. The OBD selection reads these in place of BOIN12's tables, so that it
# never selects a dose (or a dose above one) that the design itself rules out.
tite_boin12_tables <- function(design, n_max) {
  t <- n_max + 1L
  tox_ok <- eff_ok <- integer(t * t)
  for (n in 0:n_max) {
    x <- 0:n
    idx <- n * t + x + 1L
    tox_ok[idx] <- as.integer(stats::pbeta(design$target, 1 + x, (n - x) + 1,
                                           lower.tail = FALSE) < design$cutoff_tox)
    eff_ok[idx] <- as.integer(stats::pbeta(design$eff_min, 1 + x, (n - x) + 1) <
                                design$cutoff_eff)
  }
  list(n_max = as.integer(n_max), tox_ok = tox_ok, eff_ok = eff_ok)
}

# Arguments of the native TITE-BOIN12 routines: BOIN12's, the posterior rules and the imputation.
tite_boin12_native_args <- function(design) {
  a <- boin12_native_args(design)
  a$phi_t <- design$target
  a$phi_e <- design$eff_min
  a$cutoff_t <- design$cutoff_tox
  a$cutoff_e <- design$cutoff_eff
  a$impute_method <- tite_boin12_impute_codes[[design$impute]]
  a
}

# ---- Operating characteristics ----

#' Operating characteristics of a TITE-BOIN12 design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals, DLT
#' and response times, suspensions of accrual; see [tite_boin12_design()])
#' and selects each trial's OBD as BOIN12 does ([select_obd.boin12_design()])
#' from its final outcomes, every patient fully followed, among the doses
#' that the design's posterior rules admit (see
#' [select_obd.tite_boin12_design()]). Trials that stop without an admissible
#' dose select none. Outcomes follow BOIN12's
#' correlated or conditional model (see [simulate_oc.boin12_design()]);
#' everything is drawn from R's random stream, so `seed` (or `set.seed()`)
#' makes the result reproducible.
#'
#' Besides BOIN12's summaries the result reports the mean trial duration (to
#' the decision that stopped the trial, or until every outcome is known) and
#' the mean time beyond enrolment: the duration less the gaps between
#' enrolments that it spans, which is the time accrual was suspended plus the
#' final follow-up. With fixed gaps that holds for each trial; with random
#' gaps the expected gaps stand in for the drawn ones, which leaves the mean
#' unbiased (Wald's identity). `plot()` adds the distribution of the
#' durations to the selection and allocation panels.
#'
#' @param design A `tite_boin12_design`.
#' @inheritParams simulate_oc.boin12_design
#' @return A [dw_oc] object (class `tite_boin12_oc`). With `keep_trials =
#'   TRUE` its `trials` element holds the per-trial counts (`n_pts`, `n_tox`,
#'   `n_resp`, `n_tox_resp`, the final outcomes), `cohorts_used`,
#'   `stop_code`, `duration`, `obd`, `reason` and `utility`.
#' @inherit tite_boin12_design references
#' @examples
#' d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10,
#'                         tox_window = 28, eff_window = 56, accrual_rate = 0.25)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.35, 0.5),
#'                   true_eff = c(0.1, 0.25, 0.45, 0.5, 0.5), rho = 0.2,
#'                   n_sims = 300, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.tite_boin12_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                           true_eff_tox = NULL, true_eff_no_tox = NULL,
                                           n_sims = 10000, seed = NULL,
                                           progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- boin12_scenario(true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox)
  J <- length(sc$true_tox)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`true_tox`")
  s <- design$timing
  w <- et_timing_args(s, sc$true_tox, sc$marginal)
  a <- tite_boin12_native_args(design)
  cohorts <- rep(as.integer(design$cohort_size), design$n_cohorts)
  model <- if (sc$conditional) 1L else 0L
  hist_scale <- max(s$tox_window, s$eff_window)
  # The OBD is chosen among the doses that the design's own posterior rules admit once every
  # outcome is known; no dose can hold more patients than the trial.
  tab <- tite_boin12_tables(design, design$n_cohorts * design$cohort_size)
  truth <- list(`True DLT rate` = sc$true_tox, `True response rate` = sc$marginal,
                `True utility` = boin12_utility(sc$true_tox, sc$marginal, sc$p_te, design$u00,
                                                design$u11))
  plan <- oc_plan(
    design, "TITE-BOIN12", truth = truth,
    run = function(n, seed) {
      trials <- tite_boin12_simulate_cpp(n, sc$true_tox, sc$marginal, sc$true_eff_no_tox,
                                         sc$true_eff_tox, model, sc$rho, cohorts, a$start_dose,
                                         a$n_earlystop, a$earlystop_regardless, a$n_hold,
                                         a$n_explore, a$random_tiebreak, a$strict_stop,
                                         a$explore_needs_current, a$lambda_e, a$lambda_d, a$u00,
                                         a$u11, a$prior_a, a$prior_b, a$utility_bench, a$phi_t,
                                         a$phi_e, a$cutoff_t, a$cutoff_e, a$impute_method,
                                         s$tox_window, s$eff_window, s$accrual_rate,
                                         s$accrual_type, s$time_model, w$tox_shape, w$tox_scale,
                                         w$eff_shape, w$eff_scale, s$min_followed_frac)
      stopped <- trials$stop_code %in% c(0L, 3L)
      sel <- boin12_select_obd_cpp(trials$n_pts, trials$n_tox, trials$n_resp,
                                   trials$n_tox_resp, stopped, design$target, a$u00, a$u11,
                                   a$prior_a, a$prior_b, a$utility_bench,
                                   boin12_method_code(design$utility_method), tab$n_max,
                                   tab$tox_ok, tab$eff_ok)
      trials$obd <- sel$obd
      trials$reason <- sel$reason
      trials$utility <- sel$utility
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, DLTs = trials$n_tox,
                           Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients", Duration = trials$duration,
                          `Time beyond enrolment (suspensions, final follow-up)` =
                            tite_boin12_beyond_enrolment(design, trials),
                          `Number of patients with toxicity` = "DLTs",
                          `Number of responders` = "Responses"),
           counts = list(duration = oc_hist_counts(trials$duration, hist_scale)))
    },
    no_select_labels = boin12_reason_labels, stop_labels = boin12_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 1L, strict_stop = 3L)),
    selection_name = "OBD",
    extra = list(outcome_model = if (sc$conditional) "conditional" else "correlated",
                 rho = sc$rho),
    finish = function(oc, tally) {
      oc$extra$duration_hist <- oc_histogram(tally$counts$duration, hist_scale, "Duration")
      oc
    },
    class = "tite_boin12_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Duration of each trial less the enrolment gaps it spans (their mean under random accrual): one
# gap per patient after the first, and the gap to the next cohort's arrival when the trial
# stopped before its last cohort.
tite_boin12_beyond_enrolment <- function(design, trials) {
  gaps <- rowSums(trials$n_pts) - 1 + (trials$cohorts_used < design$n_cohorts)
  trials$duration - pmax(gaps, 0) / design$timing$accrual_rate
}

#' Select the OBD of a TITE-BOIN12 trial
#'
#' Once every patient is fully followed, the OBD is selected as in BOIN12
#' (see [select_obd.boin12_design()]) from the trial's final counts, with the
#' admissible doses of this design's own posterior rules (see
#' [tite_boin12_design()]; they apply from the first patient on): no dose
#' that the design rules out as too toxic or futile, nor any dose above one
#' too toxic, is selected.
#'
#' @param design A `tite_boin12_design`.
#' @inheritParams select_obd.boin12_design
#' @return An object of class `dw_obd`.
#' @inherit tite_boin12_design references
#' @examples
#' d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10,
#'                         tox_window = 28, eff_window = 56, accrual_rate = 0.25)
#' select_obd(d, n_pts = c(3, 6, 12, 9, 0), n_tox = c(0, 1, 2, 4, 0),
#'            n_resp = c(0, 2, 6, 5, 0), n_tox_resp = c(0, 0, 1, 2, 0))
#' @export
select_obd.tite_boin12_design <- function(design, n_pts, n_tox, n_resp, n_tox_resp, ...) {
  check_dots(...)
  cnt <- boin12_check_counts(n_pts, n_tox, n_resp, n_tox_resp)
  rules <- design
  rules$tables <- tite_boin12_tables(design, max(design$n_cohorts * design$cohort_size, cnt$n))
  out <- select_obd.boin12_design(rules, n_pts, n_tox, n_resp, n_tox_resp)
  out$design_name <- "TITE-BOIN12"
  out
}

# ---- Next dose of a running trial ----

#' Next dose of a running TITE-BOIN12 trial
#'
#' Applies the design's rules (see [tite_boin12_design()]) to what is known
#' at calendar time `now`, exactly as the trial engine does: the waiting rule
#' at the current dose (accrual is suspended while too few of its patients
#' are fully assessed); the time-to-event DLT and response estimates, the
#' quasi-events with pending outcomes imputed, the desirabilities and the
#' admissible set of every dose; then BOIN12's dose decision.
#'
#' A patient's DLT outcome is known once a DLT has been observed or once the
#' patient has been followed for the whole DLT window without one; until then
#' it is pending and counts by the share of the window followed. The response
#' likewise. With `random_tiebreak`, equal desirabilities are broken with one
#' uniform from R's stream (use `set.seed()` for a reproducible record). Once
#' the design's sample size has been enrolled the trial stops enrolling
#' whatever the rule says; the rule's answer is kept in `rule`.
#'
#' @param design A `tite_boin12_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param now Calendar time of the decision, in the time unit of the windows.
#' @param dose Dose level of each enrolled patient.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param tox_time,eff_time Time at which each patient's DLT (response) was
#'   observed, `NA` if none has been observed; it must lie between the
#'   patient's entry and `now`, inside the window.
#' @param current The dose the last cohort received; by default the dose of
#'   the latest enrolled patient.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("tite_boin12_next_dose", "dw_next_dose")`:
#'   `decision` ("escalate", "stay", "de-escalate", "suspend" or "stop"),
#'   `next_dose` (`NA` when the trial stops or accrual is suspended),
#'   `reason`, `wait_until` (when suspended: the latest time by which the next
#'   pending outcome at the current dose is known), `stop_code` (BOIN12's, when
#'   the rule stops the trial), `branch`, `rule`, and two per-dose tables:
#'   `followup` (patients, fully assessed, DLTs and responses known with and
#'   without event, followed fractions of the pending ones) and `estimates`
#'   (time-to-event rates, quasi-events, desirability, posterior probabilities
#'   of the elimination and futility rules, admissibility).
#' @inherit tite_boin12_design references
#' @examples
#' d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10,
#'                         tox_window = 28, eff_window = 56, accrual_rate = 0.25)
#' next_dose(d, n_doses = 4, now = 80, dose = c(1, 1, 1, 2, 2, 2),
#'           entry = c(0, 4, 9, 40, 47, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
#'           eff_time = c(30, NA, 50, NA, 75, NA))
#' @export
next_dose.tite_boin12_design <- function(design, n_doses, now, dose, entry, tox_time, eff_time,
                                         current = NULL, ...) {
  check_dots(...)
  J <- check_count(n_doses, "n_doses", 1, 1000)
  check_number(now, "now")
  if (!(is.numeric(dose) && is.null(dim(dose)) && length(dose) >= 1L && !anyNA(dose) &&
        is_whole(dose))) {
    dw_fail("dose", "a vector of dose levels, one per enrolled patient", dose)
  }
  bad <- which(dose < 1 | dose > J)
  if (length(bad)) {
    dw_abort(sprintf("`dose[%d]` must be a dose level from 1 to %d (`n_doses`), not %s.",
                     bad[1], J, format(dose[bad[1]])))
  }
  dose <- as.integer(round(dose))
  P <- length(dose)
  if (!(is.numeric(entry) && is.null(dim(entry)) && length(entry) == P && !anyNA(entry) &&
        all(is.finite(entry)))) {
    dw_fail("entry", sprintf("a vector of %d finite enrolment times, one per patient", P), entry)
  }
  bad <- which(entry > now)
  if (length(bad)) {
    dw_abort(sprintf("`entry[%d]` (%s) is after `now` (%s): the patient is not enrolled yet.",
                     bad[1], format(entry[bad[1]]), format(now)))
  }
  s <- design$timing
  tox_time <- et_check_event_times(tox_time, "tox_time", entry, now, s$tox_window, "tox_window")
  eff_time <- et_check_event_times(eff_time, "eff_time", entry, now, s$eff_window, "eff_window")
  if (is.null(current)) {
    current <- dose[which.max(entry)]
  } else {
    current <- check_dose(current, "current", J)
  }
  if (!any(dose == current)) {
    dw_abort(sprintf("`current` (dose %d) must be a dose that has treated a patient.", current))
  }
  # Outcome records: an event is known when observed; without one, once the window is over.
  tox <- !is.na(tox_time)
  eff <- !is.na(eff_time)
  tox_known_at <- ifelse(tox, tox_time, entry + s$tox_window)
  eff_known_at <- ifelse(eff, eff_time, entry + s$eff_window)
  tite_boin12_decide(design, J, now, current, dose, entry, tox_known_at, tox, eff_known_at, eff)
}

# What is known of each of J doses at time `now` from outcome records: patients, those fully
# assessed, and per outcome the events and non-events known and the followed fractions of the
# pending ones (added in enrolment order).
tite_boin12_followup <- function(dose, entry, tox_known_at, tox, eff_known_at, eff, now, J,
                                 tox_window, eff_window) {
  n <- followed <- integer(J)
  tox_ev <- tox_none <- eff_ev <- eff_none <- integer(J)
  tox_pend <- eff_pend <- numeric(J)
  for (i in seq_along(dose)) {
    d <- dose[i]
    n[d] <- n[d] + 1L
    kt <- now >= tox_known_at[i]
    ke <- now >= eff_known_at[i]
    if (!kt) {
      tox_pend[d] <- tox_pend[d] + (now - entry[i]) / tox_window
    } else if (tox[i]) {
      tox_ev[d] <- tox_ev[d] + 1L
    } else {
      tox_none[d] <- tox_none[d] + 1L
    }
    if (!ke) {
      eff_pend[d] <- eff_pend[d] + (now - entry[i]) / eff_window
    } else if (eff[i]) {
      eff_ev[d] <- eff_ev[d] + 1L
    } else {
      eff_none[d] <- eff_none[d] + 1L
    }
    if (kt && ke) followed[d] <- followed[d] + 1L
  }
  list(n = n, followed = followed, tox_events = tox_ev, tox_none = tox_none,
       tox_pending = tox_pend, eff_events = eff_ev, eff_none = eff_none, eff_pending = eff_pend)
}

# The decision at time `now` from outcome records (dose, entry, the times each outcome becomes
# known and whether it is an event): the waiting rule, the interim quantities of the native
# routine, then BOIN12's dose rule. Shared by next_dose() and the tests' trial model.
tite_boin12_decide <- function(design, J, now, current, dose, entry, tox_known_at, tox,
                               eff_known_at, eff) {
  s <- design$timing
  a <- tite_boin12_native_args(design)
  im <- tite_boin12_interim_cpp(dose, entry, tox_known_at, eff_known_at, as.integer(tox),
                                as.integer(eff), now, J, s$tox_window, s$eff_window, a$u00,
                                a$u11, a$prior_a, a$prior_b, a$utility_bench, a$phi_t, a$phi_e,
                                a$cutoff_t, a$cutoff_e, a$impute_method)
  fu <- tite_boin12_followup(dose, entry, tox_known_at, tox, eff_known_at, eff, now, J,
                             s$tox_window, s$eff_window)
  p_toxic <- stats::pbeta(a$phi_t, 1 + fu$tox_events, (fu$tox_none + 1) + fu$tox_pending,
                          lower.tail = FALSE)
  p_futile <- stats::pbeta(a$phi_e, 1 + fu$eff_events, (fu$eff_none + 1) + fu$eff_pending)
  tried <- im$n > 0
  followup <- data.frame(dose = seq_len(J), n_pts = im$n, n_assessed = fu$followed,
                         dlt = fu$tox_events, no_dlt = fu$tox_none, dlt_pending = fu$tox_pending,
                         resp = fu$eff_events, no_resp = fu$eff_none,
                         resp_pending = fu$eff_pending)
  estimates <- data.frame(dose = seq_len(J), dlt_rate = ifelse(tried, im$pi_tox, NA_real_),
                          resp_rate = ifelse(tried, im$pi_resp, NA_real_),
                          quasi_events = im$quasi_events, desirability = im$desirability,
                          p_toxic = p_toxic, p_futile = p_futile, admissible = im$admissible)
  planned <- dw_sample_size(design)
  out <- function(decision, nd, reason, branch, stop_code = NA_integer_,
                  wait_until = NA_real_) {
    new_dw_next_dose("TITE-BOIN12", current, decision, as.integer(nd), reason, estimates,
                     followup = followup, now = now, wait_until = wait_until,
                     rules = a[c("phi_t", "phi_e", "cutoff_t", "cutoff_e")],
                     stop_code = as.integer(stop_code), branch = branch,
                     sample_size = planned, enrolled = sum(im$n),
                     class = "tite_boin12_next_dose")
  }
  c <- current
  if (fu$followed[c] / im$n[c] < s$min_followed_frac) {
    at <- dose == c
    pending <- c(tox_known_at[at][now < tox_known_at[at]],
                 eff_known_at[at][now < eff_known_at[at]])
    r <- out("suspend", NA, sprintf(paste0("%d of %d patients at dose %d are fully assessed, ",
                                           "fewer than %s%%: accrual is suspended"),
                                    fu$followed[c], im$n[c], c,
                                    format(100 * s$min_followed_frac)),
             "suspend", wait_until = min(pending))
  } else if (!any(im$admissible)) {
    r <- out("stop", NA, "no dose is admissible (every dose too toxic or futile)",
             "no admissible dose", stop_code = 0L)
  } else {
    d <- boin12_decide(a, c, im$n, NULL, NULL, NULL, im$admissible, rate = im$pi_tox[c],
                       desirability = im$desirability)
    nx <- d$next_dose
    decision <- if (is.na(nx)) "stop" else if (nx > c) "escalate" else if (nx < c)
      "de-escalate" else "stay"
    r <- out(decision, nx, tite_boin12_reason(design, d, c, im), d$branch,
             stop_code = d$stop_code)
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

# The reason of a TITE-BOIN12 decision, in the words of the rule's branch.
tite_boin12_reason <- function(design, d, c, im) {
  rate <- sprintf("time-to-event DLT rate %s at dose %d", format(signif(im$pi_tox[c], 3)), c)
  nx <- d$next_dose
  switch(d$branch,
    "explore" = sprintf("%s < lambda_d = %.4f and dose %d is untried and admissible", rate,
                        design$lambda_d, c + 1L),
    "de-escalate" = sprintf("%s >= lambda_d = %.4f", rate, design$lambda_d),
    "de-escalate: strict stop" = sprintf(
      "%s >= lambda_d = %.4f and no lower dose is admissible (strict stop)", rate,
      design$lambda_d),
    "de-escalate: stay" = sprintf("%s >= lambda_d = %.4f, but no lower dose is admissible",
                                  rate, design$lambda_d),
    "hold" = sprintf(paste0("dose %d has the highest desirability among the admissible doses ",
                            "at and below dose %d (%s > lambda_e = %.4f holds the next dose ",
                            "back)"), nx, c, rate, design$lambda_e),
    "rank" = sprintf(paste0("dose %d has the highest desirability among the admissible doses ",
                            "next to dose %d (%s < lambda_d = %.4f)"), nx, c, rate,
                     design$lambda_d),
    "tie: random" = sprintf("doses tied on desirability; dose %d drawn at random", nx),
    "tie: highest" = sprintf("doses tied on desirability; the highest, dose %d, is taken", nx),
    "fallback: strict stop" = "no admissible dose next to the current one (strict stop)",
    "fallback: one dose" = "the only dose is not admissible",
    "fallback: search" = sprintf(paste0("no admissible dose next to the current one; dose %d ",
                                        "is the nearest admissible"), nx),
    "fallback: none found" = "no admissible dose can be reached",
    "early stop: regardless" = sprintf("%d patients were enrolled at dose %d", im$n[c], c),
    "early stop: stay" = sprintf("%d patients were enrolled at dose %d and the rule would stay",
                                 im$n[c], c))
}

#' @export
print.tite_boin12_next_dose <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision at time %s, current dose %d: %s", x$design_name, format(x$now),
              x$current, toupper(x$decision)))
  if (!is.na(x$next_dose)) cat(sprintf(" (next cohort at dose %d)", x$next_dose))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  if (!is.na(x$wait_until)) {
    cat(sprintf("Decide again when more outcomes are known (at the latest at time %s)\n",
                format(x$wait_until)))
  }
  if (x$enrolled >= x$sample_size) {
    cat("Select the OBD with select_obd() once every patient is fully assessed.\n")
  }
  cat(sprintf("\nFollow-up at time %s (pending: sum of the followed shares of the window)\n",
              format(x$now)))
  dw_print_table(x$followup, digits)
  r <- x$rules
  cat(sprintf(paste0("\nEstimates (p_toxic: P(DLT rate > %s | data), too toxic from %s; ",
                     "p_futile:\n  P(response rate <= %s | data), futile from %s)\n"),
              format(r$phi_t), format(r$cutoff_t), format(r$phi_e), format(r$cutoff_e)))
  dw_print_table(x$estimates, digits)
  invisible(x)
}
