# iBOIN: 5 doses, a skeleton with the target at dose 3 and n0 = 3, 10 cohorts of 3, target 0.3.
local({
  d <- iboin_design(target = 0.3, skeleton = c(0.08, 0.15, 0.3, 0.45, 0.6), n0 = 3,
                    n_cohorts = 10)
  p <- c(0.05, 0.12, 0.30, 0.45, 0.60)
  tab <- d$tables
  cohorts <- rep(d$cohort_size, d$n_cohorts)
  native <- function(n) {
    Dosewright:::iboin_simulate_cpp(n, p, cohorts, d$start_dose, d$n_earlystop,
      d$earlystop_regardless, d$extrasafe, d$target, d$cutoff_eli, d$offset, tab$b_e, tab$b_d,
      tab$b_elim, .Machine$integer.max)
  }
  bench_design("iBOIN", native, function(n) simulate_oc(d, p, n_sims = n, progress = FALSE))
})
