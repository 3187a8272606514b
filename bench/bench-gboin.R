# gBOIN: 4 doses, 4 grades with weights (0, 0.5, 1, 1.5), 10 cohorts of 3, target score rate 0.2,
# elimination by the posterior of the summed score.
local({
  d <- gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 10)
  p <- rbind(c(0.80, 0.15, 0.04, 0.01), c(0.65, 0.25, 0.07, 0.03),
             c(0.50, 0.30, 0.13, 0.07), c(0.35, 0.30, 0.20, 0.15))
  exceed <- Dosewright:::gboin_exceedance(p)
  w <- unname(d$grade_weights)
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  native <- function(n) {
    Dosewright:::gboin_simulate_cpp(n, exceed, w, cohorts, d$start_dose, d$n_earlystop,
      d$earlystop_regardless, d$extrasafe, d$target, d$lambda_e, d$lambda_d, d$cutoff_eli,
      d$offset, FALSE, d$tables$b_elim, .Machine$integer.max)
  }
  bench_design("gBOIN", native, function(n) simulate_oc(d, p, n_sims = n, progress = FALSE))
})
