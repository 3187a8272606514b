# TITE-BOIN-ET: BOIN-ET with time-to-event toxicity and efficacy. The timing settings shared with
# the backfill design, the design, its operating characteristics, the OBD of a finished trial
# and the next-dose rule of a running trial, written once here for users and the tests alike.

# ---- Timing settings shared by the time-to-event and backfill BOIN-ET designs ----

et_accrual_codes <- c(exponential = 1L, fixed = 2L, uniform = 3L)

# Weibull shape and scale of the time to an event of probability p within `window` such that
# P(T <= window) = p and P(T <= window / 2) = (1 - late) p, with F(t) = 1 - exp(-(t / scale)^shape):
# shape = log2(log(1 - p) / log(1 - (1 - late) p)), scale = window / (-log(1 - p))^(1 / shape).
# For p = 0 the event never happens and the parameters are placeholders (shape 1, scale window).
et_weibull_from_late <- function(p, window, late) {
  shape <- rep(1, length(p))
  scale <- rep(window, length(p))
  k <- p > 0
  shape[k] <- log2(log(1 - p[k]) / log(1 - (1 - late) * p[k]))
  scale[k] <- window / (-log(1 - p[k]))^(1 / shape[k])
  list(shape = shape, scale = scale)
}

# Probability that a Weibull event time falls inside the window.
et_weibull_prob <- function(shape, scale, window) 1 - exp(-(window / scale)^shape)

# Checks the timing settings and returns them with the engine's codes. `weibull` is NULL (derive
# the Weibull parameters from the late-onset shares) or per-dose parameters.
et_check_timing_settings <- function(tox_window, eff_window, accrual_rate, accrual_dist,
                                     event_time_dist, late_tox_frac, late_eff_frac, weibull,
                                     min_followed_frac) {
  check_number(tox_window, "tox_window", 0, Inf, open = c(TRUE, FALSE))
  check_number(eff_window, "eff_window", 0, Inf, open = c(TRUE, FALSE))
  check_number(accrual_rate, "accrual_rate", 0, Inf, open = c(TRUE, FALSE))
  check_choice(accrual_dist, "accrual_dist", names(et_accrual_codes))
  check_choice(event_time_dist, "event_time_dist", c("weibull", "uniform"))
  check_prob(late_tox_frac, "late_tox_frac")
  check_prob(late_eff_frac, "late_eff_frac")
  if (!is.null(weibull)) {
    if (event_time_dist != "weibull") {
      dw_abort(sprintf(paste0("`weibull` parameters apply only with `event_time_dist` ",
                              "\"weibull\", not \"%s\"."), event_time_dist))
    }
    weibull <- et_check_weibull(weibull)
  }
  check_number(min_followed_frac, "min_followed_frac", 0, 1)
  list(tox_window = as.numeric(tox_window), eff_window = as.numeric(eff_window),
       accrual_rate = as.numeric(accrual_rate), accrual_dist = accrual_dist,
       accrual_type = et_accrual_codes[[accrual_dist]], event_time_dist = event_time_dist,
       time_model = if (event_time_dist == "uniform") 1L else 0L,
       late_tox_frac = late_tox_frac, late_eff_frac = late_eff_frac, weibull = weibull,
       min_followed_frac = as.numeric(min_followed_frac))
}

et_check_weibull <- function(w) {
  cols <- c("tox_shape", "tox_scale", "eff_shape", "eff_scale")
  if (!is.list(w) || !all(cols %in% names(w))) {
    dw_fail("weibull", paste0("a list or data frame with elements ",
                              paste0("`", cols, "`", collapse = ", ")), w)
  }
  J <- length(w[["tox_shape"]])
  out <- list()
  for (nm in cols) {
    v <- w[[nm]]
    ok <- is.numeric(v) && is.null(dim(v)) && length(v) >= 1L && !anyNA(v) &&
      all(is.finite(v)) && all(v > 0)
    if (!ok) dw_fail(sprintf("weibull$%s", nm), "a vector of positive numbers, one per dose", v)
    if (length(v) != J) {
      dw_fail(sprintf("weibull$%s", nm), sprintf("of length %d, as `weibull$tox_shape`", J), v)
    }
    out[[nm]] <- as.numeric(v)
  }
  out
}

# The engine's event-time arguments for a scenario. Derived Weibull parameters need event
# probabilities below 1; given ones fix the window probabilities, which the scenario must match
# (or be 0, an event that never happens). `labels` name element k of the toxicity and efficacy
# probabilities in messages (sprintf formats taking k).
et_timing_args <- function(timing, true_tox, true_eff,
                           labels = c(true_tox = "`true_tox[%d]`", true_eff = "`true_eff[%d]`")) {
  J <- length(true_tox)
  if (timing$time_model == 1L) {
    return(list(tox_shape = numeric(0), tox_scale = numeric(0), eff_shape = numeric(0),
                eff_scale = numeric(0)))
  }
  w <- timing$weibull
  if (is.null(w)) {
    for (nm in c("true_tox", "true_eff")) {
      p <- if (nm == "true_tox") true_tox else true_eff
      if (any(p >= 1)) {
        k <- which(p >= 1)[1]
        dw_abort(sprintf(paste0("%s must be below 1 with Weibull event times derived from ",
                                "the late-onset share (no Weibull time falls inside the window ",
                                "for certain); use `event_time_dist = \"uniform\"`."),
                         sprintf(labels[[nm]], k)))
      }
    }
    tw <- et_weibull_from_late(true_tox, timing$tox_window, timing$late_tox_frac)
    ew <- et_weibull_from_late(true_eff, timing$eff_window, timing$late_eff_frac)
    return(list(tox_shape = tw$shape, tox_scale = tw$scale, eff_shape = ew$shape,
                eff_scale = ew$scale))
  }
  if (length(w$tox_shape) != J) {
    dw_abort(sprintf("The design's `weibull` parameters are for %d doses, but `true_tox` has %d.",
                     length(w$tox_shape), J))
  }
  pt <- et_weibull_prob(w$tox_shape, w$tox_scale, timing$tox_window)
  pe <- et_weibull_prob(w$eff_shape, w$eff_scale, timing$eff_window)
  for (nm in c("true_tox", "true_eff")) {
    p <- if (nm == "true_tox") true_tox else true_eff
    implied <- if (nm == "true_tox") pt else pe
    bad <- which(p != 0 & abs(p - implied) > 1e-6)
    if (length(bad)) {
      k <- bad[1]
      dw_abort(sprintf(paste0("%s must be 0 (no event) or %s, the probability that the ",
                              "design's Weibull time falls inside the window, not %s."),
                       sprintf(labels[[nm]], k), format(signif(implied[k], 7)), format(p[k])))
    }
  }
  w
}

print_et_timing <- function(s) {
  cat(sprintf("  Toxicity window %s, efficacy window %s; %s accrual at %s per time unit\n",
              format(s$tox_window), format(s$eff_window), s$accrual_dist,
              format(s$accrual_rate)))
  if (s$event_time_dist == "uniform") {
    cat("  Simulated event times: uniform within the windows\n")
  } else if (is.null(s$weibull)) {
    cat(sprintf(paste0("  Simulated event times: Weibull, %s%% of toxicities and %s%% of ",
                       "responses late\n    (in the second half of their windows)\n"),
                format(100 * s$late_tox_frac), format(100 * s$late_eff_frac)))
  } else {
    cat("  Simulated event times: Weibull with given shapes and scales per dose\n")
  }
}

# ---- Rules of a TITE-BOIN-ET decision, used by next_dose() and by the tests' trial model ----

# Most patients one simulated trial of TITE-BOIN-ET or BF-BOIN-ET may hold, dose finding and
# backfill together, as the native routines bound them: far beyond any protocol, and small
# enough that a trial, whose every decision reads all its patients, stays quick.
et_max_patients <- 10000L

# Time-to-event estimates at time `now` of each of J doses from per-patient records (dose,
# arrival, the times toxicity and efficacy become known, and whether they are events): known
# events x, known outcomes r, followed share f of the pending ones (added in enrolment order),
# p = x / (r + f), and the patients fully followed. Doses without patients get zeros.
et_tte_state <- function(dose, arrival, tox_known_at, tox, eff_known_at, eff, now, J,
                         tox_window, eff_window) {
  n <- x_t <- r_t <- x_e <- r_e <- followed <- integer(J)
  f_t <- f_e <- numeric(J)
  for (i in seq_along(dose)) {
    d <- dose[i]
    n[d] <- n[d] + 1L
    kt <- now >= tox_known_at[i]
    ke <- now >= eff_known_at[i]
    if (kt) {
      r_t[d] <- r_t[d] + 1L
      x_t[d] <- x_t[d] + tox[i]
    } else {
      f_t[d] <- f_t[d] + (now - arrival[i]) / tox_window
    }
    if (ke) {
      r_e[d] <- r_e[d] + 1L
      x_e[d] <- x_e[d] + eff[i]
    } else {
      f_e[d] <- f_e[d] + (now - arrival[i]) / eff_window
    }
    if (kt && ke) followed[d] <- followed[d] + 1L
  }
  p_t <- ifelse(n > 0, x_t / (r_t + f_t), 0)
  p_e <- ifelse(n > 0, x_e / (r_e + f_e), 0)
  list(n = n, x_tox = as.integer(x_t), r_tox = r_t, f_tox = f_t, p_tox = p_t,
       x_eff = as.integer(x_e), r_eff = r_e, f_eff = f_e, p_eff = p_e, followed = followed)
}

# The waiting rule at dose j from time t: while the share of the dose's patients with both
# outcomes known is below `frac`, move to the next time one of their pending outcomes becomes
# known. Returns the decision time.
et_wait_for_followed <- function(dose, tox_known_at, eff_known_at, j, frac, t) {
  at <- dose == j
  kt <- tox_known_at[at]
  ke <- eff_known_at[at]
  repeat {
    followed <- sum(t >= kt & t >= ke)
    later <- c(kt[kt > t], ke[ke > t])
    if (isTRUE(followed / length(kt) >= frac) || !length(later)) return(t)
    t <- min(later)
  }
}

# Decision code at the current dose from its estimates: 0 escalate, 1 stay, 2 de-escalate,
# 3 compare with the neighbours (also when the toxicity estimate is undefined, 0/0).
et_boundary_code <- function(p_tox, p_eff, lambda_e, lambda_d, eta_e) {
  if (isTRUE(p_tox <= lambda_e) && isTRUE(p_eff <= eta_e)) return(0L)
  if (isTRUE(p_tox < lambda_d)) return(if (isTRUE(p_eff > eta_e)) 1L else 3L)
  if (isTRUE(p_tox >= lambda_d)) return(2L)
  3L
}

# One decision of a TITE-BOIN-ET trial at dose c from the estimates and the acceptability flags
# of every dose: the decision code, the proposal, the admissible set and the move.
tite_boin_et_step <- function(est, c, tox_ok, eff_ok, lambda_e, lambda_d, eta_e, n_stop,
                              relaxed, draw = function() stats::runif(1)) {
  code <- et_boundary_code(est$p_tox[c], est$p_eff[c], lambda_e, lambda_d, eta_e)
  ties <- integer(0)
  proposed <- switch(code + 1L, c + 1L, c, c - 1L, {
    nb <- boin_et_neighbour(c, est$n, est$p_eff, draw)
    ties <- nb$ties
    nb$dose
  })
  adm <- boin_et_admissible(tox_ok, eff_ok, relaxed)
  mv <- boin_et_move(proposed, c, adm, est$n, n_stop, relaxed)
  list(code = code, proposed = as.integer(proposed), ties = ties, admissible = adm,
       next_dose = mv$dose, stop = mv$stop)
}

# ---- The design ----

#' TITE-BOIN-ET design for late-onset toxicity and efficacy
#'
#' Sets up a TITE-BOIN-ET design (Takeda, Morita and Taguri 2020): BOIN-ET
#' ([boin_et_design()], whose boundaries, elimination rules and OBD selection
#' it shares) for outcomes assessed over windows after enrolment, so that the
#' next cohort need not wait for every outcome of the last one.
#'
#' **Estimates.** At a decision time \eqn{t}, over the patients of a dose,
#' with \eqn{x} events and \eqn{r} outcomes known (event or completed window)
#' and the pending patients followed for \eqn{t - a_i} of the window \eqn{W}:
#' \deqn{\hat p = x / \{r + \sum_{\mathrm{pending}} (t - a_i)/W\},}
#' for toxicity (window `tox_window`) and efficacy (`eff_window`) alike. The
#' BOIN-ET rules of [boin_et_design()] then apply with \eqn{\hat p_T} and
#' \eqn{\hat p_E} in place of the observed rates: escalate if \eqn{\hat p_T \le
#' \lambda_1} and \eqn{\hat p_E \le \eta_1}, stay if \eqn{\hat p_T < \lambda_2}
#' and \eqn{\hat p_E > \eta_1}, de-escalate if \eqn{\hat p_T \ge \lambda_2},
#' otherwise go to the neighbouring dose with the highest \eqn{\hat p_E}.
#' Elimination uses all enrolled patients and the events known so far (pending
#' patients count as patients without an event).
#'
#' **When decisions are taken.** The decision for the next cohort is due when
#' its first patient arrives. With `min_followed_frac` above 0 the trial waits
#' (suspends accrual) until at least that share of the patients at the current
#' dose have both outcomes known; the default 0 never waits.
#'
#' **Simulation.** Patients arrive at `accrual_rate` per time unit with
#' exponential, uniform (on \eqn{(0, 2/r)}) or fixed gaps. A toxicity (or
#' response) of probability \eqn{p} within its window falls uniformly over the
#' window (`event_time_dist = "uniform"`) or at a Weibull time
#' \eqn{F(t) = 1 - \exp\{-(t/\sigma)^k\}}. By default the Weibull parameters
#' come from the scenario as in TITE-BOIN (Yuan et al. 2018): \eqn{F(W) = p} and
#' a share \eqn{q} (`late_tox_frac`, `late_eff_frac`) of the events falls in
#' the second half of the window, so \eqn{k = \log_2[\log(1-p)/\log\{1-(1-q)p\}]}
#' and \eqn{\sigma = W/\{-\log(1-p)\}^{1/k}}; or they are given per dose in
#' `weibull`, which then fixes each dose's window probability
#' \eqn{1 - \exp\{-(W/\sigma)^k\}}. A patient's two outcome uniforms are linked
#' by a Gaussian copula with correlation `rho` (see
#' [simulate_oc.tite_boin_et_design()]).
#'
#' The defaults of the timing settings (half of the events late in the window,
#' no waiting) are the package's choices; the published design's examples
#' state their own windows and accrual, which have no defaults here.
#'
#' @inheritParams boin_et_design
#' @param tox_window,eff_window Lengths of the toxicity and efficacy assessment
#'   windows (any time unit, the same as `accrual_rate`'s).
#' @param accrual_rate Mean number of patients enrolled per time unit.
#' @param accrual_dist Gaps between enrolments in simulations:
#'   `"exponential"`, `"uniform"` or `"fixed"`.
#' @param event_time_dist Times of toxicities and responses within their
#'   windows in simulations: `"weibull"` or `"uniform"`.
#' @param late_tox_frac,late_eff_frac Share of the toxicities (responses) that
#'   occur in the second half of the window, from which the Weibull parameters
#'   of each scenario are derived.
#' @param weibull `NULL`, or a list (or data frame) with per-dose vectors
#'   `tox_shape`, `tox_scale`, `eff_shape`, `eff_scale` of given Weibull
#'   times (then the late-onset shares are not used).
#' @param min_followed_frac Share of the patients at the current dose that must
#'   have both outcomes known before a decision, in \[0, 1\]; 0 never waits.
#' @return An object of class `c("tite_boin_et_design", "dw_design")`.
#' @references Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on both
#'   efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349. \doi{10.1002/pst.1995}
#'
#'   Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal interval
#'   design for dose finding based on both efficacy and toxicity outcomes.
#'   *Pharmaceutical Statistics*, 17(4), 383-395. \doi{10.1002/pst.1864}
#'
#'   Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event Bayesian
#'   optimal interval design to accelerate phase I trials. *Clinical Cancer
#'   Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                          tox_window = 30, eff_window = 60, accrual_rate = 0.2)
#' d
#' @export
tite_boin_et_design <- function(target_tox, target_eff, n_cohorts, cohort_size = 3,
                                start_dose = 1, n_stop = 100, tox_lower = 0.15 * target_tox,
                                tox_upper = 1.4 * target_tox, eff_lower = 0.6 * target_eff,
                                cutoff_tox = 0.95, cutoff_eff = 0.90, n_elim_min = 3,
                                relaxed_elimination = FALSE, obd_method = "max_efficacy",
                                tox_penalty_threshold = target_tox, w1 = 0.33, w2 = 1.09,
                                tox_low = tox_lower, tox_high = tox_upper, eff_low = eff_lower,
                                eff_high = target_eff, score_no_eff_no_tox = 40,
                                score_eff_tox = 60, tox_window, eff_window = tox_window,
                                accrual_rate, accrual_dist = "exponential",
                                event_time_dist = "weibull", late_tox_frac = 0.5,
                                late_eff_frac = 0.5, weibull = NULL, min_followed_frac = 0) {
  base <- boin_et_design(target_tox = target_tox, target_eff = target_eff,
                         n_cohorts = n_cohorts, cohort_size = cohort_size,
                         start_dose = start_dose, n_stop = n_stop, tox_lower = tox_lower,
                         tox_upper = tox_upper, eff_lower = eff_lower, cutoff_tox = cutoff_tox,
                         cutoff_eff = cutoff_eff, n_elim_min = n_elim_min,
                         relaxed_elimination = relaxed_elimination, obd_method = obd_method,
                         tox_penalty_threshold = tox_penalty_threshold, w1 = w1, w2 = w2,
                         tox_low = tox_low, tox_high = tox_high, eff_low = eff_low,
                         eff_high = eff_high, score_no_eff_no_tox = score_no_eff_no_tox,
                         score_eff_tox = score_eff_tox)
  if (missing(tox_window)) {
    dw_abort("`tox_window` must be given: the length of the toxicity assessment window.")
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
  if (base$n_cohorts * base$cohort_size > et_max_patients) {
    dw_abort(sprintf(paste0("`n_cohorts` times `cohort_size` must be at most %d patients, not %s: ",
                            "a simulated trial on the timing model holds at most that many."),
                     et_max_patients, format(base$n_cohorts * base$cohort_size)))
  }
  out <- base
  out$name <- "TITE-BOIN-ET"
  out$timing <- timing
  class(out) <- c("tite_boin_et_design", "dw_design")
  dw_seal(out)
}

#' @export
print.tite_boin_et_design <- function(x, ...) {
  s <- x$timing
  cat("TITE-BOIN-ET design for a phase I/II trial (time-to-event toxicity and efficacy)\n")
  cat(sprintf("  Target toxicity rate %s, target efficacy rate %s\n", format(x$target_tox),
              format(x$target_eff)))
  cat("  Decisions on the time-to-event estimates at the current dose:\n")
  cat(sprintf("    escalate if toxicity <= lambda_1 = %.4f and efficacy <= eta_1 = %.4f\n",
              x$lambda_1, x$eta_1))
  cat(sprintf("    stay if toxicity < lambda_2 = %.4f and efficacy > eta_1\n", x$lambda_2))
  cat(sprintf("    de-escalate if toxicity >= lambda_2 = %.4f\n", x$lambda_2))
  cat("    otherwise the neighbouring dose with the highest efficacy estimate\n")
  cat(sprintf("  Eliminate a dose%s if P(toxicity > %s | data) > %s\n",
              if (x$relaxed_elimination) "" else " and higher doses", format(x$target_tox),
              format(x$cutoff_tox)))
  cat(sprintf("  Eliminate a dose as futile if P(efficacy < %s | data) > %s\n",
              format(signif(x$eff_lower, 4)), format(x$cutoff_eff)))
  cat(sprintf("    (from %d patients; pending patients count as patients without an event)\n",
              x$n_elim_min))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d%s\n", x$n_cohorts, x$cohort_size,
              x$start_dose, if (dw_rule_reachable(x, x$n_stop))
                sprintf("; stop once a dose has %d patients", x$n_stop) else ""))
  print_et_timing(s)
  cat(if (s$min_followed_frac > 0) {
    sprintf("  Decide only once %s%% of the patients at the current dose are fully followed\n",
            format(100 * s$min_followed_frac))
  } else {
    "  Decide when the next cohort is due; pending patients count by their follow-up\n"
  })
  cat(sprintf("  OBD selection: %s (see boin_et_design())\n", c(
    max_efficacy = "highest efficacy up to the estimated MTD",
    utility_weighted = "weighted utility", utility_truncated_linear = "truncated-linear utility",
    utility_scoring = "scoring utility")[[x$obd_method]]))
  n_max <- x$tables$table_n_max
  n_show <- unique(pmin(seq_len(ceiling(n_max / x$cohort_size)) * x$cohort_size, n_max))
  cat("\nDecision table with every outcome known, by number of patients at the current dose\n")
  cat("(NA: not possible with that many patients)\n")
  print(boin_et_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

# ---- Operating characteristics ----

# The scenario of a time-to-event BOIN-ET simulation.
et_check_scenario <- function(design, true_tox, true_eff, rho) {
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  if (is.null(true_eff)) dw_abort("`true_eff` must be given: the efficacy probability per dose.")
  true_eff <- check_prob_vector(true_eff, "true_eff", J)
  check_number(rho, "rho", -1, 1)
  check_start_in_scenario(design, J, "`true_tox`")
  list(true_tox = true_tox, true_eff = true_eff, rho = as.numeric(rho), J = J,
       weibull = et_timing_args(design$timing, true_tox, true_eff))
}

#' Operating characteristics of a TITE-BOIN-ET design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals,
#' toxicity and efficacy times, waiting; see [tite_boin_et_design()]) and
#' selects each trial's OBD as BOIN-ET does ([select_obd.boin_et_design()]),
#' from the counts known at the trial's last decision. A trial that enrols
#' every cohort decides last once every outcome is known; a trial stopped
#' earlier selects from the outcomes known when it stopped. Trials that
#' stopped with no admissible dose select none.
#'
#' Each patient's toxicity and response uniforms are linked by a Gaussian
#' copula with correlation `rho`; the marginal probabilities within the
#' windows are `true_tox` and `true_eff`. Everything is drawn from R's random
#' stream, so `seed` (or `set.seed()`) makes the result reproducible.
#'
#' Besides BOIN-ET's summaries the result reports the mean trial duration (the
#' time of the last decision) and the mean waiting time. The waiting time of a
#' trial is its duration less the gaps between its enrolments and, when every
#' cohort was enrolled, the final follow-up of the longer window. With fixed
#' gaps that is each trial's time spent waiting for follow-up; with random
#' gaps the expected gaps (one mean gap per gap drawn) stand in for the drawn
#' ones, which leaves the mean unbiased (Wald's identity) but not each trial's
#' value.
#'
#' @param design A `tite_boin_et_design`.
#' @param true_tox,true_eff True probabilities of toxicity and efficacy within
#'   their windows, per dose.
#' @param rho Correlation of the copula linking a patient's two outcomes, in
#'   \[-1, 1\].
#' @inheritParams simulate_oc.boin_design
#' @return A [dw_oc] object (class `tite_boin_et_oc`). With `keep_trials =
#'   TRUE` its `trials` element holds the per-trial counts (`n_pts`, `n_tox`,
#'   `n_resp`, events known at the last decision), `cohorts_used`,
#'   `stop_code`, `duration`, `obd` and `reason`.
#' @references Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on both
#'   efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349. \doi{10.1002/pst.1995}
#' @examples
#' d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                          tox_window = 30, eff_window = 60, accrual_rate = 0.2)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.3, 0.5),
#'                   true_eff = c(0.1, 0.3, 0.6, 0.6, 0.6), n_sims = 300, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.tite_boin_et_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                            n_sims = 10000, seed = NULL,
                                            progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- et_check_scenario(design, true_tox, true_eff, rho)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  tab <- design$tables
  s <- design$timing
  w <- sc$weibull
  cohorts <- rep(as.integer(design$cohort_size), design$n_cohorts)
  plan <- oc_plan(
    design, "TITE-BOIN-ET",
    truth = list(`True toxicity` = sc$true_tox, `True efficacy` = sc$true_eff),
    run = function(n, seed) {
      trials <- tite_boin_et_simulate_cpp(n, sc$true_tox, sc$true_eff, sc$rho, cohorts,
                                          design$start_dose, design$n_stop, tab$tox_ok,
                                          tab$eff_ok, tab$table_n_max,
                                          as.integer(design$relaxed_elimination),
                                          design$lambda_1, design$lambda_2, design$eta_1,
                                          s$tox_window, s$eff_window, s$accrual_rate,
                                          s$accrual_type, s$time_model, w$tox_shape,
                                          w$tox_scale, w$eff_shape, w$eff_scale,
                                          s$min_followed_frac)
      et_add_selection(trials, boin_et_select_native(design, tab, trials$n_pts, trials$n_tox,
                                                     trials$n_resp,
                                                     trials$stop_code %in% c(0L, 1L)))
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, Toxicities = trials$n_tox,
                           Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients", Duration = trials$duration,
                          `Waiting time` = tite_boin_et_waiting(design, trials),
                          Toxicities = "Toxicities", Responses = "Responses"))
    },
    no_select_labels = boin_et_reason_labels, stop_labels = boin_et_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 2L), design$n_stop),
    selection_name = "OBD", extra = list(rho = sc$rho), class = "tite_boin_et_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Waiting time per trial: the duration less the gaps between enrolments (their mean under random
# accrual) and, once every cohort was enrolled, the final follow-up of the longer window.
tite_boin_et_waiting <- function(design, trials) {
  s <- design$timing
  all_in <- trials$cohorts_used == design$n_cohorts
  gaps <- rowSums(trials$n_pts) - all_in
  trials$duration - gaps / s$accrual_rate - all_in * max(s$tox_window, s$eff_window)
}

#' Select the OBD of a TITE-BOIN-ET trial
#'
#' Once every patient is fully followed, the OBD is selected as in BOIN-ET
#' (see [select_obd.boin_et_design()]) from the trial's counts.
#'
#' @param design A `tite_boin_et_design`.
#' @inheritParams select_obd.boin_et_design
#' @return An object of class `c("boin_et_obd", "dw_obd")`.
#' @inherit tite_boin_et_design references
#' @examples
#' d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                          tox_window = 30, eff_window = 60, accrual_rate = 0.2)
#' select_obd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 2, 4), n_resp = c(0, 2, 7, 6))
#' @export
select_obd.tite_boin_et_design <- function(design, n_pts, n_tox, n_resp, ...) {
  check_dots(...)
  out <- select_obd.boin_et_design(design, n_pts, n_tox, n_resp)
  out$design_name <- "TITE-BOIN-ET"
  out
}

# ---- Next dose of a running trial ----

# Checks the enrolment times of P patients, none after `now`.
et_check_entry <- function(entry, P, now) {
  if (!(is.numeric(entry) && is.null(dim(entry)) && length(entry) == P && !anyNA(entry) &&
        all(is.finite(entry)))) {
    dw_fail("entry", sprintf("a vector of %d finite enrolment times, one per patient", P), entry)
  }
  bad <- which(entry > now)
  if (length(bad)) {
    dw_abort(sprintf("`entry[%d]` (%s) is after `now` (%s): the patient is not enrolled yet.",
                     bad[1], format(entry[bad[1]]), format(now)))
  }
  invisible(entry)
}

# Checks one outcome's observation times: NA (none observed) or a time between the patient's
# enrolment and `now`, inside the window.
et_check_event_times <- function(x, name, entry, now, window, window_name) {
  if (!(is.numeric(x) || (is.logical(x) && all(is.na(x)))) || !is.null(dim(x)) ||
      length(x) != length(entry)) {
    dw_fail(name, sprintf(paste0("a numeric vector of %d event times (NA where no event has been ",
                                 "observed), one per patient"), length(entry)), x)
  }
  x <- as.numeric(x)
  seen <- !is.na(x)
  bad <- which(seen & !is.finite(x))
  if (length(bad)) {
    dw_abort(sprintf("`%s[%d]` must be a finite time or NA, not %s.", name, bad[1],
                     dw_describe(x[bad[1]])))
  }
  bad <- which(seen & x > now)
  if (length(bad)) {
    dw_abort(sprintf(paste0("`%s[%d]` (%s) is after `now` (%s): an event cannot be observed ",
                            "later than now."), name, bad[1], format(x[bad[1]]), format(now)))
  }
  bad <- which(seen & x < entry)
  if (length(bad)) {
    dw_abort(sprintf("`%s[%d]` (%s) is before the patient's `entry` (%s).", name, bad[1],
                     format(x[bad[1]]), format(entry[bad[1]])))
  }
  # Inside the window up to the rounding of calendar times: an event seen at entry + window
  # may differ from it by a few ulps once subtracted back.
  tol <- 1e-9 * pmax(abs(x), abs(entry), window)
  bad <- which(seen & x - entry - window > tol)
  if (length(bad)) {
    dw_abort(sprintf(paste0("`%s[%d]` (%s) is more than `%s` (%s) after the patient's `entry` ",
                            "(%s): the design counts only events inside the window."),
                     name, bad[1], format(x[bad[1]]), window_name, format(window),
                     format(entry[bad[1]])))
  }
  x
}

#' Next dose of a running TITE-BOIN-ET trial
#'
#' Applies the design's rules (see [tite_boin_et_design()]) to what is known
#' at calendar time `now`: the time-to-event estimates of every dose, the
#' waiting rule at the current dose, the decision from the boundaries (or the
#' comparison with the neighbouring doses), the admissible set and the move,
#' exactly as the trial engine does.
#'
#' A patient's toxicity is known once it has been observed or once the
#' patient has been followed for the whole toxicity window without one;
#' until then it is pending and counts by the share of the window followed.
#' Efficacy likewise. Equal efficacy estimates among neighbouring doses are
#' broken at random, as the design does, with one uniform from R's stream
#' (use `set.seed()` for a reproducible record); the tied doses are reported.
#'
#' @param design A `tite_boin_et_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param now Calendar time of the decision, in the time unit of the windows.
#' @param dose Dose level of each enrolled patient.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param tox_time,eff_time Time at which each patient's toxicity (response)
#'   was observed, `NA` if none has been observed; it must lie between the
#'   patient's entry and `now`, inside the window.
#' @param current The dose the last cohort received; by default the dose of
#'   the latest enrolled patient.
#' @param ... Unused.
#' @return An object of class `c("tite_boin_et_decision", "dw_decision")`:
#'   `decision` (one of "escalate", "stay", "de-escalate", "wait", "stop"),
#'   `next_dose` (`NA` when the trial stops or waits), `reason`, `stop_code`
#'   (BOIN-ET's stop code when the trial stops), `wait_until`
#'   (when waiting: the latest time by which the next pending outcome at the
#'   current dose will be known), `ties`, `sample_size_reached` and `doses`, a
#'   data frame per dose with the patients, those fully followed and their
#'   share, the known events, known outcomes and followed fractions, the
#'   estimates, the acceptability flags and the admissible set.
#' @inherit tite_boin_et_design references
#' @examples
#' d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10,
#'                          tox_window = 30, eff_window = 60, accrual_rate = 0.2)
#' next_dose(d, n_doses = 4, now = 70, dose = c(1, 1, 1, 2, 2, 2),
#'           entry = c(0, 5, 9, 40, 48, 55), tox_time = c(NA, NA, NA, 60, NA, NA),
#'           eff_time = c(30, NA, 50, NA, NA, NA))
#' @export
next_dose.tite_boin_et_design <- function(design, n_doses, now, dose, entry, tox_time,
                                          eff_time, current = NULL, ...) {
  check_dots(...)
  pt <- et_check_patient_records(design, n_doses, now, dose, entry, tox_time, eff_time)
  J <- pt$J
  if (is.null(current)) {
    current <- pt$dose[which.max(pt$entry)]
  } else {
    current <- check_dose(current, "current", J)
  }
  if (!any(pt$dose == current)) {
    dw_abort(sprintf("`current` (dose %d) must be a dose that has treated a patient.", current))
  }
  tite_boin_et_decide(design, J, now, current, pt$dose, pt$entry, pt$tox_known_at, pt$tox,
                      pt$eff_known_at, pt$eff)
}

# Checks the per-patient records of a running trial on the timing model at time `now` and
# returns them with the outcome records: a toxicity seen is known when seen and, without one,
# once the window is over; efficacy likewise.
et_check_patient_records <- function(design, n_doses, now, dose, entry, tox_time, eff_time) {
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
  et_check_entry(entry, P, now)
  s <- design$timing
  tox_time <- et_check_event_times(tox_time, "tox_time", entry, now, s$tox_window, "tox_window")
  eff_time <- et_check_event_times(eff_time, "eff_time", entry, now, s$eff_window, "eff_window")
  tox <- !is.na(tox_time)
  eff <- !is.na(eff_time)
  list(J = J, dose = dose, entry = as.numeric(entry), tox = tox, eff = eff,
       tox_known_at = ifelse(tox, tox_time, entry + s$tox_window),
       eff_known_at = ifelse(eff, eff_time, entry + s$eff_window))
}

# The decision at time `now` from outcome records; shared by next_dose() and the tests.
tite_boin_et_decide <- function(design, J, now, current, dose, entry, tox_known_at, tox,
                                eff_known_at, eff, draw = function() stats::runif(1)) {
  s <- design$timing
  est <- et_tte_state(dose, entry, tox_known_at, tox, eff_known_at, eff, now, J, s$tox_window,
                      s$eff_window)
  tox_ok <- boin_et_tox_ok(design, est$n, est$x_tox)
  eff_ok <- boin_et_eff_ok(design, est$n, est$x_eff)
  adm <- boin_et_admissible(tox_ok, eff_ok, design$relaxed_elimination)
  doses <- data.frame(dose = seq_len(J), n_pts = est$n, n_followed = est$followed,
                      followed_frac = ifelse(est$n > 0, est$followed / pmax(est$n, 1), NA),
                      n_tox = est$x_tox, tox_known = est$r_tox, tox_followup = est$f_tox,
                      tox_estimate = ifelse(est$n > 0, est$p_tox, NA), n_resp = est$x_eff,
                      eff_known = est$r_eff, eff_followup = est$f_eff,
                      eff_estimate = ifelse(est$n > 0, est$p_eff, NA), tox_ok = tox_ok,
                      eff_ok = eff_ok, admissible = adm)
  total <- design$n_cohorts * design$cohort_size
  decide <- function(decision, nd, reason, wait_until = NA_real_, ties = integer(0),
                     stop_code = NA_integer_) {
    structure(list(decision = decision, next_dose = as.integer(nd), current = current,
                   now = now, reason = reason, wait_until = wait_until, ties = ties,
                   stop_code = as.integer(stop_code),
                   sample_size_reached = sum(est$n) >= total, sample_size = total,
                   doses = doses, design_name = "TITE-BOIN-ET"),
              class = c("tite_boin_et_decision", "dw_decision"))
  }
  # The waiting rule: too few patients at the current dose fully followed.
  c <- current
  if (est$followed[c] / est$n[c] < s$min_followed_frac) {
    kt <- tox_known_at[dose == c]
    ke <- eff_known_at[dose == c]
    pending <- c(kt[now < kt], ke[now < ke])
    return(decide("wait", NA, sprintf(paste0("%d of %d patients at dose %d are fully followed, ",
                                             "fewer than %s%%"), est$followed[c], est$n[c], c,
                                      format(100 * s$min_followed_frac)),
                  wait_until = min(pending)))
  }
  st <- tite_boin_et_step(est, c, tox_ok, eff_ok, design$lambda_1, design$lambda_2,
                          design$eta_1, design$n_stop, design$relaxed_elimination, draw)
  why <- sprintf("toxicity estimate %s, efficacy estimate %s at dose %d",
                 format(signif(est$p_tox[c], 3)), format(signif(est$p_eff[c], 3)), c)
  rule <- switch(st$code + 1L, "escalation proposed", "stay proposed",
                 "de-escalation proposed",
                 if (length(st$ties)) {
                   sprintf("doses %s tie on efficacy; dose %d drawn at random",
                           paste(st$ties, collapse = ", "), st$proposed)
                 } else {
                   sprintf("dose %d proposed by the efficacy comparison with the neighbours",
                           st$proposed)
                 })
  if (!is.na(st$stop)) {
    return(decide("stop", NA, paste0(why, "; ", rule, "; the trial stops: ",
                                     boin_et_stop_labels[[as.character(st$stop)]]),
                  ties = st$ties, stop_code = st$stop))
  }
  nd <- st$next_dose
  decision <- if (nd > c) "escalate" else if (nd < c) "de-escalate" else "stay"
  decide(decision, nd, paste0(why, "; ", rule), ties = st$ties)
}

#' @export
print.tite_boin_et_decision <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision at time %s, current dose %d: %s", x$design_name, format(x$now),
              x$current, toupper(x$decision)))
  if (!is.na(x$next_dose)) cat(sprintf(" to dose %d", x$next_dose))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.na(x$wait_until)) {
    cat(sprintf("Decide again when more outcomes are known (at the latest at time %s)\n",
                format(x$wait_until)))
  }
  if (x$sample_size_reached) {
    cat(sprintf(paste0("The design's sample size (%d) is reached: the trial ends; select the ",
                       "OBD with select_obd() once every patient is fully followed.\n"),
                x$sample_size))
  }
  cat("\n")
  dw_print_table(x$doses, digits)
  invisible(x)
}
