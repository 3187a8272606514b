# TITE-gBOIN-ET: gBOIN-ET's graded toxicity and efficacy scores with TITE-BOIN-ET's timing. The
# design, its operating characteristics, the OBD of a finished trial, and the decision of a
# running trial, written once here for users and the tests' trial model alike.

# The timing arguments the constructor adds to gBOIN-ET's.
tite_gboin_et_timing_args <- c("tox_window", "eff_window", "accrual_rate", "accrual_dist",
                               "event_time_dist", "late_tox_frac", "late_eff_frac", "weibull",
                               "min_followed_frac")

#' TITE-gBOIN-ET design for late-onset graded toxicity and efficacy
#'
#' Sets up a TITE-gBOIN-ET design (Takeda, Yamaguchi, Taguri and Morita
#' 2023): gBOIN-ET ([gboin_et_design()], whose scores, boundaries,
#' elimination rules and OBD selection it shares) for toxicity and efficacy
#' graded over assessment windows after enrolment, so that the next cohort
#' need not wait for every outcome of the last one. The timing settings are
#' those of TITE-BOIN-ET ([tite_boin_et_design()]).
#'
#' **Estimates.** A patient's toxicity grade is known once a toxicity has
#' occurred (its grade with it) or once the whole toxicity window `tox_window`
#' has passed without one (category 0); until then it is pending. At a
#' decision time \eqn{t}, over the patients of a dose, let \eqn{s_T} be the
#' sum of the toxicity scores of the known grades, a pending patient counting
#' in category 0 (and adding its score, 0 unless category 0 is scored), \eqn{r_T}
#' the number of known grades, and \eqn{f_T = \sum_{\mathrm{pending}} (t -
#' a_i)/W_T} the followed shares of the pending patients' windows. Then
#' \deqn{\hat p_T = s_T / \{w_{\max} (r_T + f_T)\},}
#' with \eqn{w_{\max}} the largest toxicity score, and \eqn{\hat p_E} likewise
#' with the efficacy scores and window. These normalized equivalent score
#' rates replace gBOIN-ET's \eqn{x/n} in its decision at the current dose:
#' escalate if \eqn{\hat p_T \le \lambda_1} and \eqn{\hat p_E \le \eta_1},
#' stay if \eqn{\hat p_T < \lambda_2} and \eqn{\hat p_E > \eta_1}, de-escalate
#' if \eqn{\hat p_T \ge \lambda_2}, otherwise go to the neighbouring dose with
#' the highest \eqn{\hat p_E} (an untried next dose first; equal estimates are
#' broken at random).
#'
#' **Elimination** uses gBOIN-ET's Beta\eqn{(1 + x, 1 + n - x)}
#' quasi-posteriors with \eqn{x = s / w_{\max}}, the quasi-events known so far,
#' and \eqn{n} every enrolled patient: a pending patient counts as a patient
#' without an event. An untried dose is judged with \eqn{n = x = 0}.
#'
#' **When decisions are taken.** The decision for the next cohort is due when
#' its first patient arrives. With `min_followed_frac` above 0 the trial waits
#' (suspends accrual) until at least that share of the patients at the
#' current dose have both grades known; the default 0 never waits. After the
#' last cohort the trial decides once every outcome is known.
#'
#' **Simulation.** Patients arrive at `accrual_rate` per time unit with
#' exponential, uniform (on \eqn{(0, 2/r)}) or fixed gaps. A toxicity of
#' probability \eqn{S_1} (any category) within its window falls uniformly over
#' the window (`event_time_dist = "uniform"`) or at a Weibull time
#' \eqn{F(t) = 1 - \exp\{-(t/\sigma)^k\}}, and its category follows the
#' conditional probabilities of the categories given an event. By default the
#' Weibull parameters come from each scenario as in TITE-BOIN (Yuan et al.
#' 2018): \eqn{F(W) = S_1} and a share \eqn{q} (`late_tox_frac`,
#' `late_eff_frac`) of the events falls in the second half of the window, so
#' \eqn{k = \log_2[\log(1-S_1)/\log\{1-(1-q)S_1\}]} and \eqn{\sigma =
#' W/\{-\log(1-S_1)\}^{1/k}}; or they are given per dose in `weibull`, which
#' then fixes each dose's probability of an event within the window,
#' \eqn{1 - \exp\{-(W/\sigma)^k\}}. Efficacy likewise.
#'
#' The defaults of the timing settings (half of the events late in the window,
#' no waiting) are the package's choices, as in [tite_boin_et_design()]; the
#' published design's examples state their own windows and accrual, which have
#' no defaults here. The other defaults are gBOIN-ET's ([gboin_et_design()]).
#'
#' @inheritParams gboin_et_design
#' @inheritParams tite_boin_et_design
#' @return An object of class `c("tite_gboin_et_design", "dw_design")`.
#' @references Takeda K, Yamaguchi Y, Taguri M, Morita S (2023). TITE-gBOIN-ET:
#'   time-to-event generalized Bayesian optimal interval design to accelerate
#'   dose-finding accounting for ordinal graded efficacy and toxicity
#'   outcomes. *Biometrical Journal*, 65(7), e2200265.
#'   \doi{10.1002/bimj.202200265}
#'
#'   Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on both
#'   efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349. \doi{10.1002/pst.1995}
#'
#'   Yuan Y, Lin R, Li D, Nie L, Warren KE (2018). Time-to-event Bayesian
#'   optimal interval design to accelerate phase I trials. *Clinical Cancer
#'   Research*, 24(20), 4921-4930.
#' @examples
#' d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                           tox_scores = c("G0-1" = 0, G2 = 0.5, G3 = 1, G4 = 1.5),
#'                           eff_scores = c(PD = 0, SD = 0.25, PR = 1, CR = 3),
#'                           n_cohorts = 10, tox_window = 30, eff_window = 60,
#'                           accrual_rate = 0.2)
#' d
#' @export
tite_gboin_et_design <- function(target_tox, target_eff, tox_scores, eff_scores, n_cohorts,
                                 cohort_size = 3, start_dose = 1, n_stop = 100,
                                 tox_lower = 0.15 * target_tox, tox_upper = 1.4 * target_tox,
                                 eff_lower = 0.6 * target_eff, cutoff_tox = 0.95,
                                 cutoff_eff = 0.90, relaxed_elimination = FALSE,
                                 obd_method = "max_efficacy", eff_model = "observed",
                                 min_n_obd = 0, tox_penalty_threshold = target_tox, w1 = 0.33,
                                 w2 = 1.09, tox_low = tox_lower, tox_high = tox_upper,
                                 eff_low = eff_lower, eff_high = target_eff,
                                 score_no_eff_no_tox = 40, score_eff_tox = 60, tox_window,
                                 eff_window = tox_window, accrual_rate,
                                 accrual_dist = "exponential", event_time_dist = "weibull",
                                 late_tox_frac = 0.5, late_eff_frac = 0.5, weibull = NULL,
                                 min_followed_frac = 0) {
  # gBOIN-ET's settings go to its constructor as the caller gave them, so that its defaults
  # (derived from the targets) and its messages apply unchanged.
  call <- match.call()
  call[[1L]] <- gboin_et_design
  call[names(call) %in% tite_gboin_et_timing_args] <- NULL
  base <- eval(call, parent.frame())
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
  out <- base
  attr(out, "dw_as_built") <- NULL
  out$name <- "TITE-gBOIN-ET"
  out$timing <- timing
  class(out) <- c("tite_gboin_et_design", "dw_design")
  dw_seal(out)
}

#' @export
print.tite_gboin_et_design <- function(x, ...) {
  s <- x$timing
  gboin_et_print_design(
    x, "TITE-gBOIN-ET design for a phase I/II trial (graded toxicity and efficacy, time to event)",
    more = function() {
      print_et_timing(s)
      cat(if (s$min_followed_frac > 0) {
        sprintf("  Decide only once %s%% of the patients at the current dose are fully followed\n",
                format(100 * s$min_followed_frac))
      } else {
        "  Decide when the next cohort is due; pending patients count by their follow-up\n"
      })
    },
    table_title = "with every outcome known, by number of patients n at the current dose")
  invisible(x)
}

#' Decision table of a TITE-gBOIN-ET design
#'
#' gBOIN-ET's rules by number of patients at the current dose (see
#' [decision_table.gboin_et_design()]), which TITE-gBOIN-ET applies once every
#' outcome at the dose is known; with pending patients the decisions use the
#' time-to-event estimates of [tite_gboin_et_design()].
#'
#' @param design A `tite_gboin_et_design`.
#' @inheritParams decision_table.gboin_et_design
#' @return As [decision_table.gboin_et_design()].
#' @inherit tite_gboin_et_design references
#' @examples
#' d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                           tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                           n_cohorts = 10, tox_window = 30, accrual_rate = 0.2)
#' decision_table(d, n_max = 9)
#' @export
decision_table.tite_gboin_et_design <- function(design, n_max = min(nrow(design$tables), 12L),
                                                values = FALSE, ...) {
  decision_table.gboin_et_design(design, n_max = n_max, values = values, ...)
}

# ---- Rules of a TITE-gBOIN-ET decision, used by next_dose() and by the tests' trial model ----

# The rules of a design, named as the trial engine's arguments: gBOIN-ET's (gboin_et_rules())
# with the windows and the waiting rule's share.
tite_gboin_et_rules <- function(design) {
  s <- design$timing
  c(gboin_et_rules(design), list(tox_window = s$tox_window, eff_window = s$eff_window,
                                 min_followed_frac = s$min_followed_frac))
}

# What is known at time `now` of each of J doses, from per-patient records in enrolment order
# (dose, entry, each grade with the time it becomes known): patients per dose and category with
# every pending grade counted in category 0, summed scores, quasi-events x (sums over the largest
# score), grades known r and followed shares f of the pending ones (TITE-BOIN-ET's
# et_tte_state()), the estimates p = s / (largest score * (r + f)) (0 for untried doses) and the
# patients fully followed.
tite_gboin_et_state <- function(rules, J, now, dose, entry, tox_cat, tox_known_at, eff_cat,
                                eff_known_at) {
  tox_known <- now >= tox_known_at
  eff_known <- now >= eff_known_at
  est <- et_tte_state(dose, entry, tox_known_at, tox_known & tox_cat > 0L, eff_known_at,
                      eff_known & eff_cat > 0L, now, J, rules$tox_window, rules$eff_window)
  by_cat <- function(known, cat, G) {
    k <- ifelse(known, cat, 0L)
    matrix(tabulate(dose + J * k, J * G), J, G)
  }
  ct <- by_cat(tox_known, tox_cat, length(rules$tox_scores))
  ce <- by_cat(eff_known, eff_cat, length(rules$eff_scores))
  max_t <- max(rules$tox_scores)
  max_e <- max(rules$eff_scores)
  s_tox <- gboin_et_score_sums(ct, rules$tox_scores)
  s_eff <- gboin_et_score_sums(ce, rules$eff_scores)
  tried <- est$n > 0L
  list(n = est$n, followed = est$followed, tox_cat = ct, eff_cat = ce, x_tox = s_tox / max_t,
       x_eff = s_eff / max_e, r_tox = est$r_tox, f_tox = est$f_tox, r_eff = est$r_eff,
       f_eff = est$f_eff, p_tox = ifelse(tried, s_tox / (max_t * (est$r_tox + est$f_tox)), 0),
       p_eff = ifelse(tried, s_eff / (max_e * (est$r_eff + est$f_eff)), 0))
}

# The decision at time `now` with current dose `current`: the state of every dose and its
# elimination tests, then either a wait (too few patients at the current dose fully followed;
# `wait_until` is the earliest time a pending grade there becomes known, at the latest) or
# TITE-BOIN-ET's decision step (tite_boin_et_step()) on the estimates: the decision code, the
# proposal (a tie among the neighbours takes one uniform from `draw()`), the admissible set and
# the move (`next_dose`, or `stop_code`).
tite_gboin_et_decide <- function(rules, J, now, current, dose, entry, tox_cat, tox_known_at,
                                 eff_cat, eff_known_at, draw = function() stats::runif(1)) {
  st <- tite_gboin_et_state(rules, J, now, dose, entry, tox_cat, tox_known_at, eff_cat,
                            eff_known_at)
  tox_ok <- gboin_et_tox_ok(rules, st$n, st$x_tox)
  eff_ok <- gboin_et_eff_ok(rules, st$n, st$x_eff)
  out <- list(state = st, tox_ok = tox_ok, eff_ok = eff_ok, wait = FALSE, wait_until = NA_real_)
  c <- current
  if (st$followed[c] / st$n[c] < rules$min_followed_frac) {
    at <- dose == c
    pending <- c(tox_known_at[at][now < tox_known_at[at]], eff_known_at[at][now < eff_known_at[at]])
    out$wait <- TRUE
    out$wait_until <- min(pending)
    out$admissible <- boin_et_admissible(tox_ok, eff_ok, rules$relaxed_elimination)
    return(out)
  }
  step <- tite_boin_et_step(st, c, tox_ok, eff_ok, rules$lambda_e, rules$lambda_d, rules$eta_e,
                            rules$n_stop, rules$relaxed_elimination, draw)
  c(out, list(code = step$code, proposed = step$proposed, ties = step$ties,
              admissible = step$admissible, next_dose = step$next_dose, stop_code = step$stop))
}

# ---- Operating characteristics ----

# How messages name a dose's probability of any toxicity or response of a scenario.
tite_gboin_et_any_labels <- c(
  true_tox = "The probability of any toxicity at dose %1$d (1 - `tox_prob[%1$d, 1]`)",
  true_eff = "The probability of any response at dose %1$d (1 - `eff_prob[%1$d, 1]`)"
)

#' Operating characteristics of a TITE-gBOIN-ET design
#'
#' Simulates `n_sims` trials of the design in continuous time (arrivals,
#' graded toxicity and efficacy with their times, waiting; see
#' [tite_gboin_et_design()]) and selects each trial's OBD as gBOIN-ET does
#' ([select_obd.gboin_et_design()]) from the grades known at the trial's last
#' decision. A trial that enrols every cohort decides last once every outcome
#' is known; a trial stopped earlier selects from the grades known when it
#' stopped (pending patients as patients without an event). Trials that
#' stopped with no admissible dose select none.
#'
#' Each patient's toxicity and efficacy come from two uniforms linked by a
#' Gaussian copula with correlation `rho`: the outcome is an event within its
#' window with the dose's probability of category 1 or more, and the category
#' of an event comes from a further uniform (drawn only for outcomes with three
#' or more categories) by the conditional probabilities of the categories
#' given an event. Everything is drawn from R's random stream, so `seed` (or
#' `set.seed()`) makes the result reproducible.
#'
#' Besides gBOIN-ET's summaries the result reports the mean trial duration
#' (the time of the last decision) and the mean waiting time, as
#' [simulate_oc.tite_boin_et_design()] defines it.
#'
#' @param design A `tite_gboin_et_design`.
#' @param tox_prob True toxicity category probabilities within the window: a
#'   matrix with one row per dose (lowest first) and one column per toxicity
#'   category (category 0, no toxicity within the window, first, as in
#'   `tox_scores`); each row sums to 1.
#' @param eff_prob True efficacy category probabilities within the window,
#'   likewise with one column per efficacy category.
#' @param rho Correlation of the copula linking a patient's two outcomes, in
#'   \[-1, 1\].
#' @inheritParams simulate_oc.boin_design
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `tite_gboin_et_oc`. The dose table
#'   shows the true normalized toxicity and efficacy score rates (the expected
#'   normalized score of a patient), the OBD selection percentage, and the mean
#'   patients and quasi-events (summed normalized scores known at the last
#'   decision) per dose; `overall` adds the duration and the waiting time.
#'   `extra$tox_by_dose` and `extra$eff_by_dose` hold the mean patients per
#'   dose and category. With `keep_trials = TRUE` its `trials` element holds
#'   the per-trial results (`n_pts`, `tox_sum`, `resp_sum`, `n_tox_cat` and
#'   `n_resp_cat` (trial x dose x category, pending grades in category 0),
#'   `cohorts_used`, `stop_code`, `duration`, `obd`, `reason`, and `eff_est`,
#'   the efficacy estimates the selection used).
#' @inherit tite_gboin_et_design references
#' @examples
#' d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                           tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                           n_cohorts = 10, tox_window = 30, eff_window = 60,
#'                           accrual_rate = 0.2)
#' tox <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
#'              c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
#' eff <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
#'              c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
#' oc <- simulate_oc(d, tox_prob = tox, eff_prob = eff, n_sims = 300, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.tite_gboin_et_design <- function(design, tox_prob, eff_prob, rho = 0,
                                             n_sims = 10000, seed = NULL,
                                             progress = interactive(), keep_trials = FALSE,
                                             ...) {
  check_dots(...)
  sc <- gboin_et_check_scenario(design, tox_prob, eff_prob, rho, n_sims, seed, progress,
                                keep_trials)
  tox_prob <- sc$tox_prob
  eff_prob <- sc$eff_prob
  n_sims <- sc$n_sims
  J <- nrow(tox_prob)
  s <- design$timing
  if (!is.null(s$weibull) && length(s$weibull$tox_shape) != J) {
    dw_abort(sprintf(paste0("The design's `weibull` parameters are for %d doses, but `tox_prob` ",
                            "has %d rows (doses)."), length(s$weibull$tox_shape), J))
  }
  a <- gboin_et_native_args(design)
  ex_tox <- gboin_et_exceedance(tox_prob)
  ex_eff <- gboin_et_exceedance(eff_prob)
  # Event times: the dose's probability of any event (category 1 or more) within the window.
  w <- et_timing_args(s, ex_tox[2, ], ex_eff[2, ], labels = tite_gboin_et_any_labels)
  rho <- as.numeric(rho)
  plan <- do.call(oc_plan, c(list(
    design, "TITE-gBOIN-ET",
    run = function(n, seed) {
      trials <- tite_gboin_et_simulate_cpp(n, ex_tox, ex_eff, a$tox_scores, a$eff_scores, rho,
                                           a$cohort_sizes, a$start_dose, a$n_stop, a$lambda_e,
                                           a$lambda_d, a$eta_e, a$tox_elim_rate,
                                           a$eff_lower_limit, a$cutoff_eli, a$cutoff_futility,
                                           a$relaxed_elimination, s$tox_window, s$eff_window,
                                           s$accrual_rate, s$accrual_type, s$time_model,
                                           w$tox_shape, w$tox_scale, w$eff_shape, w$eff_scale,
                                           s$min_followed_frac)
      sel <- gboin_et_select_native(design, trials$n_pts, trials$tox_sum, trials$resp_sum,
                                    trials$stop_code %in% c(0L, 1L))
      trials <- et_add_selection(trials, sel)
      trials$eff_est <- sel$probe
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, `Tox score` = trials$tox_sum,
                           `Eff score` = trials$resp_sum),
           overall = list(`Sample size` = "Patients", Duration = trials$duration,
                          `Waiting time` = tite_boin_et_waiting(design, trials),
                          `Toxicity score` = "Tox score", `Efficacy score` = "Eff score"),
           counts = list(tox_cat = colSums(trials$n_tox_cat),
                         eff_cat = colSums(trials$n_resp_cat)))
    },
    class = "tite_gboin_et_oc"), gboin_et_plan_settings(design, tox_prob, eff_prob, rho)))
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' Select the OBD of a TITE-gBOIN-ET trial
#'
#' Once every patient is fully followed, the OBD is selected as in gBOIN-ET
#' (see [select_obd.gboin_et_design()]) from each patient's toxicity and
#' efficacy grades.
#'
#' @param design A `tite_gboin_et_design`.
#' @inheritParams select_obd.gboin_et_design
#' @return An object of class `c("gboin_et_obd", "dw_obd")`.
#' @inherit tite_gboin_et_design references
#' @examples
#' d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                           tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                           n_cohorts = 10, tox_window = 30, accrual_rate = 0.2)
#' select_obd(d, n_doses = 4, dose = rep(1:3, c(3, 6, 6)),
#'            tox_grade = c(0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 3, 1, 0),
#'            eff_grade = c(0, 1, 0, 1, 2, 0, 1, 2, 2, 1, 3, 0, 2, 2, 1))
#' @export
select_obd.tite_gboin_et_design <- function(design, n_doses, dose, tox_grade, eff_grade, ...) {
  out <- select_obd.gboin_et_design(design, n_doses, dose, tox_grade, eff_grade, ...)
  out$design_name <- "TITE-gBOIN-ET"
  out
}

# ---- Next dose of a running trial ----

# Checks one outcome of every patient at time `now` (grades with NA while pending, and the times
# of the events) against the window, and returns the time each grade becomes known: the event's
# time for a category of 1 or more, the end of the window otherwise (after `now` while pending).
tite_gboin_et_known_at <- function(grade, time, entry, now, window, outcome, grade_name,
                                   time_name, window_name) {
  time <- et_check_event_times(time, time_name, entry, now, window, window_name)
  event <- if (outcome == "toxicity") "a toxicity" else "a response"
  end <- entry + window
  i <- which(!is.na(grade) & grade > 0L & is.na(time))
  if (length(i)) {
    dw_abort(sprintf(paste0("`%s[%d]` must be the time of the patient's %s of category %d (NA ",
                            "only without %s), not NA."), time_name, i[1], outcome, grade[i[1]],
                     event))
  }
  i <- which(!is.na(time) & !(!is.na(grade) & grade > 0L))
  if (length(i)) {
    k <- i[1]
    dw_abort(sprintf(paste0("`%s[%d]` is %s, but `%s[%d]` is %s: give the category of the %s ",
                            "seen at that time, or NA as its time."), time_name, k,
                     format(time[k]), grade_name, k,
                     if (is.na(grade[k])) "NA (pending)" else "0 (none)", outcome))
  }
  i <- which(!is.na(grade) & grade == 0L & end > now)
  if (length(i)) {
    k <- i[1]
    dw_abort(sprintf(paste0("`%s[%d]` is 0 (no %s), but the patient's `%s` ends at %s, after ",
                            "`now` (%s): without %s so far the grade is pending (NA)."),
                     grade_name, k, outcome, window_name, format(end[k]), format(now), event))
  }
  i <- which(is.na(grade) & end <= now)
  if (length(i)) {
    k <- i[1]
    dw_abort(sprintf(paste0("`%s[%d]` is NA (pending), but the patient's `%s` ended at %s, by ",
                            "`now` (%s): give the category observed (0 if none)."), grade_name, k,
                     window_name, format(end[k]), format(now)))
  }
  ifelse(!is.na(grade) & grade > 0L, time, end)
}

#' Next dose of a running TITE-gBOIN-ET trial
#'
#' Applies the design's rules (see [tite_gboin_et_design()]) to what is known
#' at calendar time `now`: the time-to-event estimates of every dose from the
#' known grades and the followed shares of the pending ones, the waiting rule
#' at the current dose, the decision from the boundaries (or the comparison
#' with the neighbouring doses), the elimination tests, the admissible set and
#' the move, exactly as the trial engine does.
#'
#' A patient's toxicity grade is known once a toxicity has occurred (give its
#' category and its time) or once the whole toxicity window has passed
#' without one (category 0); until then it is pending (`NA`) and counts by the
#' share of the window followed. Efficacy likewise. Equal efficacy estimates
#' among neighbouring doses are broken at random, as the design does, with one
#' uniform from R's stream (use `set.seed()` for a reproducible record).
#'
#' @param design A `tite_gboin_et_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param now Calendar time of the decision, in the time unit of the windows.
#' @param dose Dose level of each enrolled patient.
#' @param entry Enrolment time of each patient (at most `now`).
#' @param tox_grade Toxicity category of each patient: 0 (none within the
#'   window, once the window is over) to the number of categories less one, or
#'   the names of `tox_scores`; `NA` while pending.
#' @param eff_grade Efficacy category of each patient, likewise.
#' @param tox_time,eff_time Time at which each patient's toxicity (response)
#'   occurred, for categories of 1 or more; `NA` for category 0 and while
#'   pending. It lies between the patient's entry and `now`, inside the window.
#' @param current The dose the last cohort received; by default the dose of
#'   the latest enrolled patient.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate", "stop", or "wait" when too few patients at the current
#'   dose are fully followed), `next_dose` (`NA` when the trial stops or
#'   waits), `reason`, `now`, `wait_until` (when waiting: the latest time by
#'   which the next pending grade at the current dose will be known), the
#'   `proposed` dose, `ties` (doses tied on efficacy), the engine's
#'   `stop_code`, `sample_size_reached`, and `estimates`, a per-dose table of
#'   patients, those fully followed, known quasi-events (summed normalized
#'   scores), grades known, followed shares of the pending ones, estimates,
#'   elimination tests and admissibility.
#' @inherit tite_gboin_et_design references
#' @examples
#' d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                           tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                           n_cohorts = 10, tox_window = 30, eff_window = 60,
#'                           accrual_rate = 0.2)
#' # Dose 1 fully followed; at dose 2 one grade-2 toxicity at day 60, the rest pending.
#' next_dose(d, n_doses = 4, now = 70, dose = c(1, 1, 1, 2, 2, 2),
#'           entry = c(0, 5, 9, 40, 48, 55),
#'           tox_grade = c(0, 0, 1, 2, NA, NA), tox_time = c(NA, NA, 20, 60, NA, NA),
#'           eff_grade = c(2, 0, 1, NA, NA, NA), eff_time = c(30, NA, 50, NA, NA, NA))
#' @export
next_dose.tite_gboin_et_design <- function(design, n_doses, now, dose, entry, tox_grade,
                                           eff_grade, tox_time, eff_time, current = NULL, ...) {
  check_dots(...)
  dd <- gboin_et_check_doses(n_doses, dose)
  J <- dd$J
  dose <- dd$dose
  P <- length(dose)
  check_number(now, "now")
  et_check_entry(entry, P, now)
  tg <- gboin_et_check_grades(tox_grade, "tox_grade", names(design$tox_scores), "toxicity", P,
                              pending = TRUE)
  eg <- gboin_et_check_grades(eff_grade, "eff_grade", names(design$eff_scores), "efficacy", P,
                              pending = TRUE)
  s <- design$timing
  tox_known_at <- tite_gboin_et_known_at(tg, tox_time, entry, now, s$tox_window, "toxicity",
                                         "tox_grade", "tox_time", "tox_window")
  eff_known_at <- tite_gboin_et_known_at(eg, eff_time, entry, now, s$eff_window, "efficacy",
                                         "eff_grade", "eff_time", "eff_window")
  current <- if (is.null(current)) dose[which.max(entry)] else check_dose(current, "current", J)
  if (!any(dose == current)) {
    dw_abort(sprintf("`current` (dose %d) must be a dose that has treated a patient.", current))
  }
  dec <- tite_gboin_et_decide(tite_gboin_et_rules(design), J, now, current, dose, entry,
                              ifelse(is.na(tg), 0L, tg), tox_known_at,
                              ifelse(is.na(eg), 0L, eg), eff_known_at)
  st <- dec$state
  c <- current
  est <- data.frame(dose = seq_len(J), n_pts = st$n, n_followed = st$followed,
                    tox_score = st$x_tox, tox_known = st$r_tox, tox_followup = st$f_tox,
                    tox_estimate = ifelse(st$n > 0, st$p_tox, NA_real_), eff_score = st$x_eff,
                    eff_known = st$r_eff, eff_followup = st$f_eff,
                    eff_estimate = ifelse(st$n > 0, st$p_eff, NA_real_), tox_ok = dec$tox_ok,
                    eff_ok = dec$eff_ok, admissible = dec$admissible)
  at <- sprintf("at time %s", format(now))
  if (dec$wait) {
    reason <- sprintf(paste0("%s, %d of %d patients at dose %d are fully followed, fewer than ",
                             "%s%%: decide again once more grades are known (at the latest at ",
                             "time %s)"), at, st$followed[c], st$n[c], c,
                      format(100 * s$min_followed_frac), format(dec$wait_until))
    out <- new_dw_next_dose("TITE-gBOIN-ET", as.integer(c), "wait", NA_integer_, reason, est,
                            now = now, wait_until = dec$wait_until, proposed = NA_integer_,
                            ties = integer(0), stop_code = NA_integer_)
    return(dw_mark_sample_size(out, P, dw_sample_size(design)))
  }
  why <- sprintf("%s, the toxicity estimate is %s and the efficacy estimate %s at dose %d", at,
                 format(signif(st$p_tox[c], 3)), format(signif(st$p_eff[c], 3)), c)
  p <- dec$proposed
  rule <- switch(dec$code + 1L, "escalation proposed", "stay proposed", "de-escalation proposed",
                 if (length(dec$ties)) {
                   sprintf("doses %s tie on efficacy; dose %d drawn at random",
                           paste(dec$ties, collapse = ", "), p)
                 } else if (c < J && p == c + 1L && st$n[p] == 0L) {
                   sprintf("the neighbour dose %d is untried", p)
                 } else {
                   sprintf("dose %d proposed by the efficacy comparison with the neighbours", p)
                 })
  nx <- dec$next_dose
  move <- if (!is.na(dec$stop_code)) {
    paste0("; the trial stops: ", boin_et_stop_labels[[as.character(dec$stop_code)]])
  } else if (p == 0L || p == J + 1L || nx == p) {
    ""
  } else if (nx == c && p > c) {
    sprintf("; dose %d is not admissible and no higher dose is", p)
  } else {
    sprintf("; dose %d is not admissible, so dose %d, the nearest admissible dose %s it", p, nx,
            if (nx < p) "below" else "above")
  }
  decision <- if (is.na(nx)) "stop" else if (nx > c) "escalate" else if (nx < c) "de-escalate"
    else "stay"
  out <- new_dw_next_dose("TITE-gBOIN-ET", as.integer(c), decision, nx,
                          paste0(why, "; ", rule, move), est, now = now,
                          wait_until = NA_real_, proposed = p, ties = dec$ties,
                          stop_code = dec$stop_code)
  dw_mark_sample_size(out, P, dw_sample_size(design))
}
