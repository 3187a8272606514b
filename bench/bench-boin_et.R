# BOIN-ET: 5 doses, 10 cohorts of 3, toxicity target 0.3, efficacy target 0.6. The standard case
# draws independent outcomes (rho = 0); the correlated case adds the Gaussian-copula transform
# (two normal quantiles and one normal distribution function per patient).
local({
  d <- boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3)
  p_tox <- c(0.05, 0.10, 0.20, 0.30, 0.50)
  p_eff <- c(0.10, 0.30, 0.60, 0.60, 0.60)
  tab <- d$tables
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  native <- function(n, rho = 0) {
    Dosewright:::boin_et_simulate_cpp(n, p_tox, p_eff, numeric(0), numeric(0), 0L,
      rho, cohorts, d$start_dose, d$n_stop, tab$decision, tab$tox_ok, tab$eff_ok,
      tab$table_n_max, 0L)
  }
  bench_design("BOIN-ET", native,
               function(n) simulate_oc(d, p_tox, true_eff = p_eff, n_sims = n, progress = FALSE))
  bench_case("BOIN-ET native simulation, rho = 0.3 (10,000 trials)",
             function() native(10000L, 0.3))
  set.seed(1)
  sims <- native(10000L)
  # The selection draws no uniforms: its ratio is to the simulation's uniform count.
  early <- sims$stop_code %in% c(0L, 1L)
  bench_case("BOIN-ET select_obd over 10,000 trials (ratio to the simulation's uniforms)",
             function() {
               Dosewright:::boin_et_select_native(d, tab, sims$n_pts, sims$n_tox, sims$n_resp,
                                                  early)
             }, extra_uniforms = 2 * sum(sims$n_pts))
})
