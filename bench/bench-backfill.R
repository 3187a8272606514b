# BOIN with backfill: 5 doses, 10 cohorts of 3, target 0.3, time-to-event decisions (the
# package option), DLT window 1,
# two arrivals per time unit.
local({
  d <- backfill_design(target = 0.3, n_cohorts = 10, cohort_size = 3, dlt_window = 1,
                       accrual_rate = 2, decision_rule = "tite", turn_away = FALSE)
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

# The published operating characteristics of the design with its defaults (completed-data
# decisions, arrivals turned away when no backfill dose is open): target 0.25, 10 cohorts of 3,
# stop at 9 patients on a dose, at most 12 patients per dose, 3 arrivals a month, a one-month DLT
# window. 10,000 trials, compared with the published figures (also from 10,000 trials) in units
# of the combined Monte Carlo standard error.
local({
  d <- backfill_design(target = 0.25, n_cohorts = 10, cohort_size = 3, n_earlystop = 9,
                       bf_cap = 12, dlt_window = 1, accrual_rate = 3)
  oc <- simulate_oc(d, true_tox = c(0.25, 0.41, 0.45, 0.49, 0.53), true_resp = rep(0.5, 5),
                    n_sims = 10000, seed = 1, progress = FALSE)
  sel <- oc$doses$selected_pct
  ov <- oc$overall
  at <- match(c("Sample size", "Duration"), ov$quantity)
  pcs <- sel[1] / 100
  over <- sum(sel[2:5]) / 100
  published <- c(79.9, 12.6, 16.6, 8.3)
  ours <- c(100 * pcs, 100 * over, ov$mean[at])
  se_ours <- c(100 * sqrt(pcs * (1 - pcs) / 1e4), 100 * sqrt(over * (1 - over) / 1e4),
               ov$se[at])
  se_pub <- c(100 * sqrt(0.799 * 0.201 / 1e4), 100 * sqrt(0.126 * 0.874 / 1e4), se_ours[3:4])
  z <- (ours - published) / sqrt(se_ours^2 + se_pub^2)
  cat("Backfill BOIN, published operating characteristics (10,000 trials):\n")
  cat(sprintf("  %-28s %9s %9s %6s\n", "", "published", "package", "z"))
  labs <- c("correct selection (%)", "overdose selection (%)", "mean sample size",
            "mean duration (months)")
  for (i in 1:4) {
    cat(sprintf("  %-28s %9.1f %9.2f %6.2f\n", labs[i], published[i], ours[i], z[i]))
  }
  cat("\n")
})
