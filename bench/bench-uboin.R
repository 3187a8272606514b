# uBOIN: 5 doses, 20 cohorts of 3, target DLT rate 0.3, lowest acceptable response rate 0.25,
# stage 2 from 9 patients at a dose, stop at 30 patients at a dose.
local({
  d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 20, cohort_size = 3,
                    n_stage1 = 9, n_cap = 30)
  p <- uboin_outcome_prob(c(0.05, 0.1, 0.2, 0.3, 0.45), c(0.1, 0.25, 0.45, 0.5, 0.55), psi = 0.5)
  pm <- unname(p)
  tab <- d$tables
  native <- function(n) {
    Dosewright:::uboin_simulate_cpp(n, pm, d$n_cohorts, d$cohort_size,
      d$start_dose, d$n_stage1, d$n_cap, d$utility, d$prior_count, tab$n_max, tab$elim_table,
      tab$tox_reject, tab$eff_reject, tab$b_e, tab$b_d)
  }
  bench_design("uBOIN", native,
               function(n) simulate_oc(d, outcome_prob = p, n_sims = n, progress = FALSE))
  # The selection draws no uniforms: its ratio is to the simulation's uniform count.
  set.seed(1)
  sims <- native(10000L)
  bench_case("uBOIN select_obd over 10,000 trials (ratio to the simulation's uniforms)",
             function() {
               Dosewright:::uboin_select_cpp(sims$n_outcome, sims$eliminated, d$utility,
                                             d$prior_count, tab$n_max, tab$tox_reject,
                                             tab$eff_reject)
             }, extra_uniforms = sum(sims$n_outcome))
})
