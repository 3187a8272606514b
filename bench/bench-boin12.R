# BOIN12: 5 doses, 10 cohorts of 3, target 0.35, lowest acceptable response rate 0.25,
# correlated outcomes. Desirabilities are beta tails memoised within a call; the same native
# simulation is also timed with the memo switched off (attribute dw_no_memo on the toxicity
# table), which changes no result.
local({
  d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10, cohort_size = 3)
  p_t <- c(0.05, 0.10, 0.20, 0.35, 0.50)
  p_e <- c(0.10, 0.25, 0.45, 0.50, 0.50)
  a <- Dosewright:::boin12_native_args(d)
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  plain_table <- structure(a$tox_ok_table, dw_no_memo = TRUE)
  simulate <- function(n, rho, tox_table) {
    Dosewright:::boin12_simulate_cpp(n, p_t, p_e, p_e, p_e, 0L, rho, cohorts,
      a$start_dose, a$n_earlystop, a$earlystop_regardless, a$n_hold, a$n_explore,
      a$random_tiebreak, a$strict_stop, a$explore_needs_current, a$lambda_e, a$lambda_d,
      a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench, a$table_n_max, tox_table,
      a$eff_ok_table)
  }
  bench_design("BOIN12", function(n) simulate(n, 0, a$tox_ok_table),
               function(n) simulate_oc(d, p_t, true_eff = p_e, n_sims = n, progress = FALSE))
  bench_case("BOIN12 native simulation, rho 0, no memo (10,000 trials)",
             function() simulate(10000L, 0, plain_table))
  bench_case("BOIN12 native simulation, rho 0.3 (10,000 trials)",
             function() simulate(10000L, 0.3, a$tox_ok_table))
  bench_case("BOIN12 native simulation, rho 0.3, no memo (10,000 trials)",
             function() simulate(10000L, 0.3, plain_table))
  set.seed(1)
  sims <- simulate(10000L, 0, a$tox_ok_table)
  # The selection draws no uniforms: its ratio is to the simulation's uniform count.
  k <- 2 * sum(sims$n_pts)
  stopped <- sims$stop_code %in% c(0L, 3L)
  select <- function(tox_table) {
    Dosewright:::boin12_select_obd_cpp(sims$n_pts, sims$n_tox, sims$n_resp, sims$n_tox_resp,
      stopped, d$target, a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench, 2L,
      a$table_n_max, tox_table, a$eff_ok_table)
  }
  bench_case("BOIN12 select_obd by desirability over 10,000 trials (ratio to the simulation's uniforms)",
             function() select(a$tox_ok_table), extra_uniforms = k)
  bench_case("BOIN12 select_obd by desirability, no memo (ratio to the simulation's uniforms)",
             function() select(plain_table), extra_uniforms = k)
})
