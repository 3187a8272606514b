# BOIN with backfill: 5 doses, 10 cohorts of 3, target 0.3, time-to-event decisions, DLT window 1,
# two arrivals per time unit.
local({
  d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3, dlt_window = 1,
                       accrual_rate = 2)
  p <- c(0.05, 0.12, 0.30, 0.45, 0.60)
  r <- c(0.10, 0.30, 0.40, 0.40, 0.40)
  a <- Dosewright:::backfill_native_args(d, length(p))
  native <- function(n, seed = 12345) {
    Dosewright:::backfill_simulate_cpp(n, a$tite_mode, p, r, a$cohort_sizes, a$start_dose,
      a$n_earlystop, a$earlystop_regardless, a$extrasafe, a$target, a$cutoff_eli, a$offset,
      a$b_e, a$b_d, a$b_elim, a$max_n, a$lambda_e, a$lambda_d, a$max_pending_frac,
      a$min_completed, a$min_followup_frac, a$dlt_window, a$accrual_dist, a$accrual_rate,
      a$dlt_time_dist, a$late_dlt_frac, a$resp_window, a$late_resp_frac, a$rho, a$bf_cap,
      a$bf_lowest, a$reconcile_lowest, a$turn_away, seed)
  }
  # Uniforms of the two xoshiro generators: one arrival gap per patient and per turned-away
  # arrival (none after a cohort cut by the cap), one response uniform per patient and one DLT
  # uniform per backfill patient.
  xoshiro_draws <- function(s) {
    sum(s$n_pts) + sum(s$n_turned_away) - sum(s$stop_code == 3L) + sum(s$n_pts) + sum(s$n_bf)
  }
  bench_design("Backfill", native,
               function(n) simulate_oc(d, p, r, n_sims = n, progress = FALSE),
               extra_uniforms = xoshiro_draws)
})
