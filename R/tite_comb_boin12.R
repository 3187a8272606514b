# TITE combination BOIN12: combination BOIN12 for two drugs with late-onset toxicity and efficacy.
# The design (combination BOIN12's settings and tables, TITE-BOIN12's timing settings and
# imputation), its operating characteristics, the OBDC of a finished trial (combination BOIN12's
# selection) and the next combination of a running trial at a calendar time (the rules are in
# rules-tite_comb_boin12.R).

#' TITE combination BOIN12 design for two drugs with late-onset outcomes
#'
#' Sets up combination BOIN12 ([comb_boin12_design()], whose grid, utility,
#' desirability, next-combination rule and OBDC selection it shares) for a
#' DLT and a response that are assessed over windows after enrolment, with
#' pending outcomes handled as in TITE-BOIN12 ([tite_boin12_design()]), so that
#' the next cohort need not wait for every outcome of the last one.
#'
#' **Pending outcomes.** At a decision time \eqn{t}, over the patients of a
#' combination, \eqn{x} events and \eqn{r} outcomes without event are known,
#' and a patient enrolled at \eqn{a_i} whose outcome is pending has been
#' followed for the fraction \eqn{w_i = (t - a_i)/W} of its window \eqn{W}.
#' The time-to-event rate estimate is
#' \eqn{\hat\pi = x / (r + x + \sum_{\mathrm{pending}} w_i)} (0 without data),
#' for the DLT (`tox_window`) and the response (`eff_window`) alike. The
#' quasi-event count imputes the pending outcomes as TITE-BOIN12 does
#' (`impute`), and the desirability of a combination with \eqn{n} enrolled
#' patients is \eqn{P(U > u_b)} for \eqn{U \sim Beta(a + x, b + n - x)}.
#'
#' **Admissible combinations.** A combination is too toxic if
#' \eqn{P(p_T > \phi_T) \ge} `cutoff_tox` (for the lowest combination (1, 1):
#' `cutoff_tox_lowest`) for \eqn{p_T \sim Beta(1 + x_T, 1 + r_T + \sum w)},
#' which eliminates it and every combination at least as high in both drugs,
#' and futile if \eqn{P(p_E \le \phi_E) \ge} `cutoff_eff` for
#' \eqn{p_E \sim Beta(1 + x_E, 1 + r_E + \sum w)}, which removes it alone.
#' With `pending = "none"` a pending outcome counts in full as one without
#' event instead, in these rules and in the DLT rate of the decision. Unlike
#' combination BOIN12's tables, these rules apply from the first patient on,
#' so an untried combination is admissible only if \eqn{1 - \phi_T} is below
#' its cutoff and \eqn{\phi_E} below `cutoff_eff` (the constructor checks
#' both).
#'
#' **Next combination.** Combination BOIN12's rule ([comb_boin12_design()])
#' with the time-to-event DLT rate at the current combination in place of the
#' observed rate, these desirabilities and this admissible set; the patient
#' counts of the rule (`n_hold`, `n_earlystop`) count every enrolled patient,
#' pending or not. The trial stops when no combination is admissible.
#'
#' **Suspension of accrual and simulation.** As in [tite_boin12_design()]: the
#' decision is due when the next cohort's first patient arrives, later while
#' fewer than `min_followed_frac` of the patients at the current combination
#' have both outcomes known; the last cohort is decided once every outcome is
#' known. Arrivals and event times are simulated as there, with Weibull
#' parameters derived per combination from the scenario and the late-onset
#' shares, or given per combination in `weibull` (vectors of
#' `n_dose_a * n_dose_b` entries, drug A fastest, or `n_dose_a` x `n_dose_b`
#' matrices).
#'
#' **OBDC selection.** Once every outcome is known, as in combination BOIN12
#' ([select_obd.comb_boin12_design()]).
#'
#' **Defaults.** Combination BOIN12's settings take [comb_boin12_design()]'s
#' defaults and the timing settings [tite_boin12_design()]'s (the suspension
#' share 0.5 and the conditional imputation of TITE-BOIN12, Zhou et al. 2022;
#' exponential gaps and Weibull event times with half of the events late in
#' the window are the package's choices for simulations). Counting pending
#' outcomes by their followed share (`pending = "followed"`) is TITE-BOIN12's
#' rule; `pending = "none"` is offered as the package's option.
#'
#' @inheritParams comb_boin12_design
#' @inheritParams tite_boin12_design
#' @param weibull `NULL`, or a list (or data frame) with elements
#'   `tox_shape`, `tox_scale`, `eff_shape`, `eff_scale`: Weibull parameters of
#'   the DLT and response times of each combination.
#' @param min_followed_frac Share of the patients at the current combination
#'   that must have both outcomes known before a decision, in \[0, 1\]; below
#'   it accrual is suspended. 0 never suspends.
#' @param pending How a pending outcome counts in the elimination and futility
#'   rules and in the DLT rate of the decision: `"followed"` (by the share of
#'   its window followed) or `"none"` (in full, as an outcome without event).
#' @return An object of class `c("tite_comb_boin12_design", "dw_design")`.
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
#'   Lin R, Yin G (2017). Bayesian optimal interval design for dose finding in
#'   drug-combination trials. *Statistical Methods in Medical Research*,
#'   26(5), 2155-2167. \doi{10.1177/0962280215594494}
#' @examples
#' d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                              n_cohorts = 10, tox_window = 28, eff_window = 56,
#'                              accrual_rate = 0.25)
#' d
#' @export
tite_comb_boin12_design <- function(target, eff_min, n_dose_a, n_dose_b, n_cohorts,
                                    cohort_size = 3, start_combo = c(1, 1), u11 = 60, u00 = 40,
                                    utility_bench = NULL, prior_a = 1, prior_b = 1,
                                    cutoff_tox = 0.95, cutoff_tox_lowest = cutoff_tox,
                                    cutoff_eff = 0.9, p_saf = 0.6 * target,
                                    p_tox = 1.4 * target, n_earlystop = 100,
                                    earlystop_regardless = FALSE, n_hold = 6,
                                    random_tiebreak = FALSE, strict_stop = FALSE,
                                    resp_model = c("logistic", "observed"),
                                    mtd_limit = c("overall", "per_b_level"), dose_a = NULL,
                                    dose_b = NULL, scale_intercept = 10, scale_coef = 2.5,
                                    n_draws = 1000, t_df = 4, is_iterations = 2, tox_window,
                                    eff_window, accrual_rate, accrual_dist = "exponential",
                                    event_time_dist = "weibull", late_tox_frac = 0.5,
                                    late_eff_frac = 0.5, weibull = NULL, min_followed_frac = 0.5,
                                    impute = "conditional", pending = "followed") {
  # Combination BOIN12's own settings go to comb_boin12_design() as given, so that its defaults,
  # checks and tables apply.
  cb <- setdiff(names(formals(comb_boin12_design)), "...")
  given <- intersect(names(match.call())[-1], cb)
  base <- do.call(comb_boin12_design, mget(given, envir = environment()))
  if (missing(tox_window)) {
    dw_abort("`tox_window` must be given: the length of the DLT assessment window.")
  }
  if (missing(eff_window)) {
    dw_abort("`eff_window` must be given: the length of the response assessment window.")
  }
  if (missing(accrual_rate)) {
    dw_abort("`accrual_rate` must be given: the mean number of patients enrolled per time unit.")
  }
  AB <- base$n_dose_a * base$n_dose_b
  # Per-combination Weibull parameters may come as grid matrices.
  if (is.list(weibull)) {
    weibull <- lapply(weibull, function(v) {
      if (is.numeric(v) && is.matrix(v) && nrow(v) == base$n_dose_a &&
          ncol(v) == base$n_dose_b) as.vector(v) else v
    })
  }
  timing <- et_check_timing_settings(tox_window, eff_window, accrual_rate, accrual_dist,
                                     event_time_dist, late_tox_frac, late_eff_frac, weibull,
                                     min_followed_frac)
  if (!is.null(timing$weibull) && length(timing$weibull$tox_shape) != AB) {
    dw_abort(sprintf(paste0("`weibull` must give %d values per parameter (one per combination ",
                            "of the %d x %d grid, drug A fastest), not %d."), AB,
                     base$n_dose_a, base$n_dose_b, length(timing$weibull$tox_shape)))
  }
  check_choice(impute, "impute", names(tite_boin12_impute_codes))
  check_choice(pending, "pending", c("followed", "none"))
  # The posterior rules apply from the first patient on: an untried combination must pass them.
  for (nm in c("cutoff_tox", "cutoff_tox_lowest")) {
    if (!(base[[nm]] > 1 - base$target)) {
      dw_abort(sprintf(paste0("`%s` must be above 1 - target = %s, or an untried combination ",
                              "is too toxic before any patient is treated; %s is not."), nm,
                       format(1 - base$target), format(base[[nm]])))
    }
  }
  if (!(base$cutoff_eff > base$eff_min)) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be above eff_min = %s, or an untried combination ",
                            "is futile before any patient is treated; %s is not."),
                     format(base$eff_min), format(base$cutoff_eff)))
  }
  out <- base
  out$name <- "TITE combination BOIN12"
  out$timing <- timing
  out$impute <- impute
  out$pending <- pending
  class(out) <- c("tite_comb_boin12_design", "dw_design")
  dw_seal(out)
}

#' @export
print.tite_comb_boin12_design <- function(x, ...) {
  cat("TITE combination BOIN12 design for two drugs (utility-based dose finding,\n")
  cat("  late-onset toxicity and efficacy)\n")
  cat(sprintf("  Grid: %d levels of drug A (rows) x %d levels of drug B (columns)\n",
              x$n_dose_a, x$n_dose_b))
  cat(sprintf("  Target DLT rate %s; lowest acceptable response rate %s\n", format(x$target),
              format(x$eff_min)))
  cat(sprintf(paste0("  lambda_e = %.4f, lambda_d = %.4f (p_saf %s, p_tox %s), applied to the\n",
                     "    %s at the current combination\n"), x$lambda_e, x$lambda_d,
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4)),
              if (x$pending == "none") "DLT rate with pending outcomes counted as none" else
                "time-to-event DLT rate"))
  cat("  Utility scores:\n")
  u <- matrix(c(100, x$u00, x$u11, 0), 2, 2,
              dimnames = list(c("  Response", "  No response"), c("No DLT", "DLT")))
  print(u)
  cat(sprintf("  Desirability: P(utility > %.4f | data), utility prior Beta(%s, %s)\n",
              x$utility_bench, format(x$prior_a), format(x$prior_b)))
  cat(sprintf("  Pending outcomes imputed by %s\n", if (x$impute == "conditional")
    "their expectation given the follow-up so far" else "the time-to-event estimate"))
  cat(sprintf(paste0("  Too toxic if P(DLT rate > %s | data) >= %s%s\n    (with the ",
                     "combinations above it in both drugs); futile if\n    P(response rate <= ",
                     "%s | data) >= %s; pending patients count %s\n"), format(x$target),
              format(x$cutoff_tox), if (x$cutoff_tox_lowest != x$cutoff_tox)
                sprintf(", >= %s at (1, 1)", format(x$cutoff_tox_lowest)) else "",
              format(x$eff_min), format(x$cutoff_eff),
              if (x$pending == "none") "in full as without event" else
                "by their followed\n    share of the window"))
  cat(sprintf("  Up to %d cohorts of %d; start at combination (%d, %d)\n", x$n_cohorts,
              x$cohort_size, x$start_combo[1], x$start_combo[2]))
  cat(sprintf("  No escalation while the DLT rate > lambda_e with %d or more patients\n",
              x$n_hold))
  if (x$n_earlystop > 0) {
    cat(sprintf("  Stop early once %d patients are enrolled at a combination%s\n",
                x$n_earlystop, if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  } else {
    cat("  No early stopping by sample size at a combination\n")
  }
  cat(sprintf("  Ties: %s; %s\n", if (x$random_tiebreak) "broken at random" else
    "highest total level, then at random", if (x$strict_stop) "strict stopping" else
      "fallback to the nearest admissible combination"))
  s <- x$timing
  print_et_timing(s)
  cat(if (s$min_followed_frac > 0) {
    sprintf(paste0("  Suspend accrual while fewer than %s%% of the patients at the current\n",
                   "    combination are fully assessed\n"), format(100 * s$min_followed_frac))
  } else {
    "  Never suspend accrual: decide when the next cohort is due\n"
  })
  cat(sprintf("  OBDC once every outcome is known: response by %s; MTD limit %s\n",
              if (x$resp_model == "logistic") "the logistic model" else "observed proportions",
              if (x$mtd_limit == "overall") "overall" else "per drug B level"))
  n_show <- min(x$n_cohorts * x$cohort_size, max(x$n_earlystop, 3L * x$cohort_size, 9L))
  m <- tite_boin12_decision_matrix(x, n_show)
  rownames(m)[2] <- "No escalation if # of DLTs >="
  if (x$cutoff_tox_lowest != x$cutoff_tox) {
    low <- tite_boin12_decision_matrix(utils::modifyList(unclass(x), list(
      cutoff_tox = x$cutoff_tox_lowest)), n_show)[3, ]
    m <- rbind(m[1:3, , drop = FALSE], `Eliminate (1, 1) if # of DLTs >=` = low,
               m[4, , drop = FALSE])
  }
  cat("\nDecision table with every outcome known, by number of patients at a combination\n")
  cat("(NA: not possible with that many patients)\n")
  print(m, na.print = "NA")
  invisible(x)
}

# Arguments of the native routine: combination BOIN12's, the posterior rules, the imputation and
# how pending outcomes count.
tite_cb12_native_args <- function(design) {
  c(cb12_native_args(design),
    list(phi_t = design$target, phi_e = design$eff_min, cutoff_t = design$cutoff_tox,
         lowest_cutoff_t = design$cutoff_tox_lowest, cutoff_e = design$cutoff_eff,
         impute_method = tite_boin12_impute_codes[[design$impute]],
         pending_as_none = as.integer(design$pending == "none")))
}

# The outcome model of a scenario over the grid: the matrices checked against the design's grid,
# then BOIN12's checks of the model, on the flattened grid (drug A fastest).
tite_cb12_scenario <- function(design, true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  grid <- function(x, name) {
    if (is.null(x)) NULL else as.vector(comb_check_prob_matrix(x, name, A, B))
  }
  boin12_scenario(grid(true_tox, "true_tox"), grid(true_eff, "true_eff"), rho,
                  grid(true_eff_tox, "true_eff_tox"), grid(true_eff_no_tox, "true_eff_no_tox"))
}

#' Operating characteristics of a TITE combination BOIN12 design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals, DLT
#' and response times, suspensions of accrual; see
#' [tite_comb_boin12_design()]) and selects each trial's optimal biological
#' dose combination (OBDC) as combination BOIN12 does
#' ([simulate_oc.comb_boin12_design()]), from its final outcomes. Outcomes
#' follow BOIN12's correlated model (give `true_eff` and `rho`) or conditional
#' model (give `true_eff_tox` and `true_eff_no_tox`); the response time scale
#' is the marginal response probability under either. Trials that stop without
#' an admissible combination (stop codes 0 and 3) select no OBDC.
#'
#' With the logistic response model, one set of importance-sampling draws is
#' drawn from the random stream after the trials have been simulated and
#' serves every trial's selection, so that the simulated trials are the same
#' with either response model (the trials are then simulated twice: once to
#' reach the draws, once to be selected and summarised). The result reports
#' the trials in which the bivariate isotonic fit of the DLT rates did not
#' converge, and those in which the logistic model gave no finite estimate.
#'
#' @param design A `tite_comb_boin12_design`.
#' @inheritParams simulate_oc.comb_boin12_design
#' @return A [dw_oc] object of subclass `dw_grid_oc` (class
#'   `c("tite_comb_boin12_oc", "comb_boin12_oc")`): its print shows the OBDC
#'   selection percentage, mean patients, DLTs and responses as matrices over
#'   the grid with their Monte Carlo standard errors, the stopping reasons, the
#'   mean sample size, duration (to the decision that stopped the trial, or
#'   until every outcome is known) and time beyond enrolment (see
#'   [simulate_oc.tite_boin12_design()]), the true response rates and
#'   utilities, and the fits that did not converge; its plot draws heat maps of
#'   the grid oriented as printed (drug A down the rows, drug B across the
#'   columns). With `keep_trials = TRUE` the `trials` element holds the
#'   per-trial arrays `n_pts`, `n_tox`, `n_resp`, `n_tox_resp` (final
#'   outcomes), `utility`, `resp_est`, `tox_est` (trial, drug A, drug B), and
#'   `cohorts_used`, `stop_code`, `duration`, `obd_a`, `obd_b`, `mtd_a`,
#'   `mtd_b`, `reason` and `not_converged` (the chunk's count).
#' @inherit tite_comb_boin12_design references
#' @examples
#' d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                              n_cohorts = 10, tox_window = 28, eff_window = 56,
#'                              accrual_rate = 0.25, resp_model = "observed")
#' tox <- rbind(c(0.05, 0.10, 0.25), c(0.10, 0.25, 0.45))
#' eff <- rbind(c(0.15, 0.30, 0.45), c(0.30, 0.45, 0.50))
#' oc <- simulate_oc(d, true_tox = tox, true_eff = eff, n_sims = 200, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.tite_comb_boin12_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                                true_eff_tox = NULL, true_eff_no_tox = NULL,
                                                n_sims = 10000, seed = NULL,
                                                progress = interactive(), keep_trials = FALSE,
                                                ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  sc <- tite_cb12_scenario(design, true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  s <- design$timing
  w <- et_timing_args(s, sc$true_tox, sc$marginal)
  a <- tite_cb12_native_args(design)
  cohorts <- rep(as.integer(design$cohort_size), design$n_cohorts)
  model <- if (sc$conditional) 1L else 0L
  simulate <- function(n) {
    tite_comb_boin12_simulate_cpp(
      n, sc$true_tox, sc$marginal, sc$true_eff_no_tox, sc$true_eff_tox, model, sc$rho, A, B,
      cohorts, a$start_a, a$start_b, a$n_earlystop, a$earlystop_regardless, a$n_hold,
      a$random_tiebreak, a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a,
      a$prior_b, a$utility_bench, a$phi_t, a$phi_e, a$cutoff_t, a$lowest_cutoff_t, a$cutoff_e,
      a$impute_method, a$pending_as_none, s$tox_window, s$eff_window, s$accrual_rate,
      s$accrual_type, s$time_model, w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale,
      s$min_followed_frac)
  }
  plan <- cb12_grid_plan(
    design, "TITE combination BOIN12", matrix(sc$true_tox, A, B), simulate,
    class = c("tite_comb_boin12_oc", "comb_boin12_oc"),
    extra = list(
      true_eff = matrix(sc$marginal, A, B),
      true_utility = matrix(boin12_utility(sc$true_tox, sc$marginal, sc$p_te, design$u00,
                                           design$u11), A, B),
      outcome_model = if (sc$conditional) "conditional" else "correlated", rho = sc$rho),
    timing = function(trials) {
      list(Duration = trials$duration,
           `Time beyond enrolment (suspensions, final follow-up)` =
             tite_boin12_beyond_enrolment(design, trials))
    })
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' Select the OBDC of a TITE combination BOIN12 trial
#'
#' Once every patient is fully followed, the OBDC is selected as in
#' combination BOIN12 (see [select_obd.comb_boin12_design()]) from the
#' trial's final counts.
#'
#' @param design A `tite_comb_boin12_design`.
#' @inheritParams select_obd.comb_boin12_design
#' @return An object of class `dw_comb_obd`; see
#'   [select_obd.comb_boin12_design()].
#' @inherit tite_comb_boin12_design references
#' @examples
#' d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                              n_cohorts = 10, tox_window = 28, eff_window = 56,
#'                              accrual_rate = 0.25)
#' n <- rbind(c(3, 6, 6), c(3, 9, 3))
#' y <- rbind(c(0, 1, 2), c(0, 2, 2))
#' r <- rbind(c(0, 2, 3), c(1, 4, 2))
#' select_obd(d, n_pts = n, n_tox = y, n_resp = r)
#' @export
select_obd.tite_comb_boin12_design <- function(design, n_pts, n_tox, n_resp, seed = 1, ...) {
  check_dots(...)
  out <- select_obd.comb_boin12_design(design, n_pts, n_tox, n_resp, seed = seed)
  out$design_name <- "TITE combination BOIN12"
  out
}

#' Next combination of a running TITE combination BOIN12 trial
#'
#' Applies the design's rules (see [tite_comb_boin12_design()]) to what is
#' known at calendar time `now`, exactly as the trial engine does: the waiting
#' rule at the current combination (accrual is suspended while too few of its
#' patients are fully assessed); the time-to-event DLT and response estimates,
#' the quasi-events with pending outcomes imputed, the desirabilities and the
#' posterior admissible set of every combination; then combination BOIN12's
#' next-combination rule.
#'
#' A patient's DLT outcome is known once a DLT has been observed or once the
#' patient has been followed for the whole DLT window without one; until then
#' it is pending. The response likewise. A tie that the rules break at random
#' takes one uniform from R's stream (use `set.seed()` for a reproducible
#' record). Once the design's sample size has been enrolled the answer says
#' so and keeps the rule's decision for these data; a suspension of accrual
#' then becomes the end of the trial (the rule's answer is kept in `rule`).
#'
#' @param design A `tite_comb_boin12_design`.
#' @param now Calendar time of the decision, in the time unit of the windows.
#' @param level_a,level_b Drug A and drug B levels of each enrolled patient's
#'   combination.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param tox_time,eff_time Time at which each patient's DLT (response) was
#'   observed, `NA` if none has been observed; it must lie between the
#'   patient's entry and `now`, inside the window.
#' @param current The combination `c(a, b)` the last cohort received; by
#'   default that of the latest enrolled patient.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("tite_comb_boin12_next_dose",
#'   "dw_next_dose")`: `decision` ("stay", "escalate", "de-escalate", "switch"
#'   (one drug up, the other down), "suspend" or "stop"), `next_dose` (the
#'   next combination `c(a, b)`, `NA` when the trial stops or accrual is
#'   suspended), `reason`, `wait_until` (when suspended: the latest time by
#'   which the next pending outcome at the current combination is known),
#'   `stop_code` (when the rule stops the trial), `branch`, `candidates` with
#'   their desirabilities, `rate` (the DLT rate of the decision) and two
#'   per-combination tables: `followup` (patients, fully assessed, DLTs and
#'   responses known with and without event, followed shares of the pending
#'   ones) and `estimates` (time-to-event rates, quasi-events, desirability,
#'   posterior probabilities of the elimination and futility rules,
#'   admissibility).
#' @inherit tite_comb_boin12_design references
#' @examples
#' d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                              n_cohorts = 10, tox_window = 28, eff_window = 56,
#'                              accrual_rate = 0.25)
#' next_dose(d, now = 80, level_a = c(1, 1, 1, 1, 1, 1), level_b = c(1, 1, 1, 2, 2, 2),
#'           entry = c(0, 4, 9, 40, 47, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
#'           eff_time = c(30, NA, 50, NA, 75, NA))
#' @export
next_dose.tite_comb_boin12_design <- function(design, now, level_a, level_b, entry, tox_time,
                                              eff_time, current = NULL, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  check_number(now, "now")
  P <- tite_cb12_check_levels(level_a, "level_a", A, "A")
  tite_cb12_check_levels(level_b, "level_b", B, "B", P)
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
  combo <- as.integer(round(level_a)) + A * (as.integer(round(level_b)) - 1L)
  if (is.null(current)) {
    e <- combo[which.max(entry)]
  } else {
    current <- comb_check_combo(current, "current", A, B)
    e <- current[1] + A * (current[2] - 1L)
    if (!any(combo == e)) {
      dw_abort(sprintf(paste0("`current` (combination (%d, %d)) must be a combination that has ",
                              "treated a patient."), current[1], current[2]))
    }
  }
  # Outcome records: an event is known when observed; without one, once the window is over.
  tox <- !is.na(tox_time)
  eff <- !is.na(eff_time)
  tox_known_at <- ifelse(tox, tox_time, entry + s$tox_window)
  eff_known_at <- ifelse(eff, eff_time, entry + s$eff_window)
  tite_cb12_decide(design, now, e, combo, entry, tox_known_at, tox, eff_known_at, eff)
}

# Levels of one drug per patient: whole numbers from 1 to `levels`, P of them when P is given.
# Returns the number of patients.
tite_cb12_check_levels <- function(x, name, levels, drug, P = NULL) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && !anyNA(x) &&
    all(is.finite(x)) && is_whole(x) && (is.null(P) || length(x) == P)
  if (!ok) {
    dw_fail(name, sprintf("a vector of drug %s levels, one per enrolled patient%s", drug,
                          if (is.null(P)) "" else sprintf(" (%d, as `level_a`)", P)), x)
  }
  bad <- which(x < 1 | x > levels)
  if (length(bad)) {
    dw_abort(sprintf("`%s[%d]` must be a level of drug %s from 1 to %d, not %s.", name, bad[1],
                     drug, levels, format(x[bad[1]])))
  }
  length(x)
}

#' @export
print.tite_comb_boin12_next_dose <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision at time %s, current combination (%d, %d): %s", x$design_name,
              format(x$now), x$current[1], x$current[2], toupper(x$decision)))
  if (!anyNA(x$next_dose) && !(x$decision %in% c("stay", "stop"))) {
    cat(sprintf(" to (%d, %d)", x$next_dose[1], x$next_dose[2]))
  }
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  if (!is.na(x$wait_until)) {
    cat(sprintf("Decide again when more outcomes are known (at the latest at time %s)\n",
                format(x$wait_until)))
  }
  if (x$enrolled >= x$sample_size) {
    cat("Select the OBDC with select_obd() once every patient is fully assessed.\n")
  }
  if (!is.null(x$candidates)) {
    cat("Candidates:\n")
    cand <- x$candidates
    cat(sprintf("  (%d, %d) desirability %s\n", cand$drug_a, cand$drug_b,
                formatC(cand$desirability, format = "f", digits = digits)), sep = "")
  }
  A <- x$n_dose_a
  B <- x$n_dose_b
  dn <- comb_dimnames(A, B)
  show <- function(title, v) {
    cat("\n", title, "\n", sep = "")
    print(noquote(matrix(v, A, B, dimnames = dn)), right = TRUE)
  }
  f <- x$followup
  show(sprintf("Patients fully assessed / enrolled at time %s:", format(x$now)),
       paste0(f$n_assessed, "/", f$n_pts))
  num <- function(v) ifelse(is.na(v), "-", formatC(v, format = "f", digits = digits))
  e <- x$estimates
  show("Time-to-event DLT rate:", num(e$dlt_rate))
  show("Time-to-event response rate:", num(e$resp_rate))
  d <- num(e$desirability)
  d[!e$admissible] <- paste0(d[!e$admissible], "x")
  show("Desirability P(utility > benchmark | data) (x: not admissible):", d)
  invisible(x)
}
