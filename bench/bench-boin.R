# BOIN: 5 doses, 10 cohorts of 3, target 0.3.
local({
  d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
  p <- c(0.05, 0.12, 0.30, 0.45, 0.60)
  a <- Dosewright:::boin_native_args(d, length(p))
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  native <- function(n) {
    Dosewright:::boin_simulate_cpp(n, p, cohorts, a$start_dose, a$n_earlystop,
      a$earlystop_regardless, a$titration, a$titration_max_dose, a$extrasafe, a$target,
      a$cutoff_eli, a$offset, a$b_e, a$b_d, a$b_elim, a$max_n)
  }
  bench_design("BOIN", native, function(n) simulate_oc(d, p, n_sims = n, progress = FALSE))
  # The selection draws no uniforms: its ratio is to the simulation's uniform count.
  set.seed(1)
  sims <- native(10000L)
  bench_case("BOIN select_mtd over 10,000 trials (ratio to the simulation's uniforms)",
             function() {
               Dosewright:::boin_select_mtd_cpp(sims$n_pts, sims$n_tox, d$target, d$cutoff_eli,
                                                d$extrasafe, d$offset, d$bound_mtd,
                                                d$lambda_d, d$min_n_mtd)
             }, extra_uniforms = sum(sims$n_pts))
  # The extra safety rule and early stopping at 9 patients take the engine's rarer paths.
  d2 <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3, extrasafe = TRUE,
                    n_earlystop = 9)
  bench_case("BOIN simulate_oc, extrasafe and n_earlystop 9 (10,000 trials)",
             function() simulate_oc(d2, p, n_sims = 10000, progress = FALSE))
})
