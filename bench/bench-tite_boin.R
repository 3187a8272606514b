# TITE-BOIN: 5 doses, 10 cohorts of 3, target 0.3, a 28-day window and 0.1 arrivals per day
# (exponential gaps, Weibull DLT times): decisions often meet pending patients and suspend.
local({
  d <- tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3, dlt_window = 28,
                        accrual_rate = 0.1)
  p <- c(0.05, 0.12, 0.30, 0.45, 0.60)
  a <- Dosewright:::tite_boin_native_args(d)
  native <- function(n) {
    Dosewright:::tite_boin_simulate_cpp(n, p, a$cohorts, a$start_dose,
      a$n_earlystop, a$earlystop_regardless, a$extrasafe, a$target, a$cutoff_eli, a$offset,
      a$b_e, a$b_d, a$b_elim, a$max_n, a$tite_rule, a$lambda_e, a$lambda_d, a$max_pending_frac,
      a$min_completed, a$min_followup_frac, a$dlt_window, a$accrual_dist, a$accrual_rate,
      a$dlt_time_dist, a$late_dlt_frac, a$weighted_followup, a$followup_weights, 12345)
  }
  # Inter-arrival draws of the arrival generator: one per enrolled patient (the gaps inside each
  # cohort and the gap after it), one fewer in a trial whose last cohort reached the cap.
  bench_design("TITE-BOIN", native, function(n) simulate_oc(d, p, n_sims = n, progress = FALSE),
               extra_uniforms = function(res) sum(res$n_pts) - sum(res$stop_code == 3L))
})
