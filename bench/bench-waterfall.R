# Waterfall: 3 x 4 grid, subtrials of 8, 5 and 5 cohorts of 3, target 0.3.
local({
  d <- waterfall_design(target = 0.3, n_dose_a = 3, n_dose_b = 4, n_cohorts = c(8, 5, 5))
  p <- rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.30, 0.45), c(0.20, 0.30, 0.45, 0.60))
  tab <- d$tables
  native <- function() {
    Dosewright:::waterfall_simulate_cpp(10000L, as.vector(p), 3L, 4L, d$n_cohorts,
      d$cohort_size, d$n_earlystop, d$titration, d$extrasafe, d$bound_mtd, d$keep_failed_open,
      d$target, d$cutoff_eli, d$offset, d$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
  }
  bench_case("Waterfall native simulation (10,000 trials)", native)
  bench_case("Waterfall simulate_oc (10,000 trials)",
             function() simulate_oc(d, p, n_sims = 10000, progress = FALSE))
})
