# Combination BOIN: 3 x 4 grid, 12 cohorts of 3, target 0.3.
local({
  d <- comb_boin_design(target = 0.3, n_dose_a = 3, n_dose_b = 4, n_cohorts = 12)
  p <- rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.30, 0.45), c(0.20, 0.30, 0.45, 0.60))
  tab <- d$tables
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  native <- function() {
    Dosewright:::comb_boin_simulate_cpp(10000L, as.vector(p), 3L, 4L, cohorts, 1L, 1L,
      d$n_earlystop, d$titration, d$extrasafe, d$target, d$cutoff_eli, d$offset, d$lambda_e,
      d$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
  }
  bench_case("Combination BOIN native simulation (10,000 trials)", native)
  bench_case("Combination BOIN simulate_oc (10,000 trials)",
             function() simulate_oc(d, p, n_sims = 10000, progress = FALSE))
})
