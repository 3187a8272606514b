# gBOIN-ET: 4 doses, toxicity grades 0-1, 2, 3, 4 scored (0, 0.5, 1, 1.5) and responses PD, SD,
# PR, CR scored (0, 0.25, 1, 3), 10 cohorts of 3, normalized targets 0.3 and 0.5. Each patient
# takes four uniforms (two outcomes, two grades); the elimination tests read beta tails through
# a memo of the call. The correlated case adds the Gaussian-copula transform.
local({
  d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                       eff_scores = c(0, 0.25, 1, 3), n_cohorts = 10, cohort_size = 3)
  tox <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
               c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
  eff <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
               c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
  a <- Dosewright:::gboin_et_native_args(d)
  ex_tox <- Dosewright:::gboin_et_exceedance(tox)
  ex_eff <- Dosewright:::gboin_et_exceedance(eff)
  native <- function(n, rho = 0) {
    Dosewright:::gboin_et_simulate_cpp(n, ex_tox, ex_eff, a$tox_scores, a$eff_scores, rho,
      a$cohort_sizes, a$start_dose, a$n_stop, a$lambda_e, a$lambda_d, a$eta_e, a$tox_elim_rate,
      a$eff_lower_limit, a$cutoff_eli, a$cutoff_futility, a$relaxed_elimination)
  }
  bench_design("gBOIN-ET", native,
               function(n) simulate_oc(d, tox, eff, n_sims = n, progress = FALSE))
  bench_case("gBOIN-ET native simulation, rho = 0.3 (10,000 trials)",
             function() native(10000L, 0.3))
  set.seed(1)
  sims <- native(10000L)
  # The selection draws no uniforms: its ratio is to the simulation's uniform count.
  k <- 4 * sum(sims$n_pts)
  early <- sims$stop_code %in% c(0L, 1L)
  bench_case("gBOIN-ET select_obd over 10,000 trials (ratio to the simulation's uniforms)",
             function() {
               Dosewright:::gboin_et_select_native(d, sims$n_pts, sims$tox_sum, sims$resp_sum,
                                                  early)
             }, extra_uniforms = k)
  dfp <- gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                         eff_scores = c(0, 0.25, 1, 3), n_cohorts = 10, cohort_size = 3,
                         eff_model = "fractional_polynomial")
  bench_case(paste("gBOIN-ET select_obd, fractional polynomial, over 10,000 trials",
                   "(ratio to the simulation's uniforms)"),
             function() {
               Dosewright:::gboin_et_select_native(dfp, sims$n_pts, sims$tox_sum, sims$resp_sum,
                                                  early)
             }, extra_uniforms = k)
})
