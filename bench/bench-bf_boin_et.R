# BF-BOIN-ET: 5 doses, 10 cohorts of 3, toxicity target 0.3, efficacy target 0.6, windows of
# 30 and 60 days, 0.3 arrivals per day (exponential gaps, Weibull event times), so that about
# nine patients arrive while each decision is pending and many are backfilled. Every uniform
# comes from R's stream (gaps of every arrival, outcomes), so the floor counts them all; the
# OBD selection runs inside the simulation.
local({
  p_tox <- c(0.05, 0.10, 0.20, 0.30, 0.50)
  p_eff <- c(0.10, 0.30, 0.60, 0.60, 0.60)
  d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3,
                         tox_window = 30, eff_window = 60, accrual_rate = 0.3)
  tab <- d$tables
  s <- d$timing
  w <- Dosewright:::et_timing_args(s, p_tox, p_eff)
  native <- function(n) {
    Dosewright:::bf_boin_et_simulate_cpp(n, p_tox, p_eff, 0, rep(3L, 10), 1L, d$lambda_1,
      d$lambda_2, d$bf_eff_threshold, d$n_elim_min, d$n_stop, d$max_pending_frac,
      d$last_followup, tab$tox_ok, tab$eff_ok, tab$table_n_max, d$target_tox, d$score_none,
      d$score_tox_only, d$score_eff_only, d$score_both, s$tox_window, s$eff_window,
      s$accrual_rate, s$accrual_type, s$time_model, w$tox_shape, w$tox_scale, w$eff_shape,
      w$eff_scale)
  }
  bench_design("BF-BOIN-ET", native,
               function(n) simulate_oc(d, p_tox, p_eff, n_sims = n, progress = FALSE))
})
