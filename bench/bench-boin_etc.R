# BOIN-ETC: a 3 x 3 grid with 20 cohorts of 3 (toxicity target 0.3, efficacy target 0.6), and
# 6 x 6 and 10 x 10 grids with 40 cohorts, to show how the subtrials and the grid fit scale.
local({
  scenario <- function(A, B) {
    lvl <- outer(seq_len(A) / A, seq_len(B) / B, "+")
    list(tox = stats::plogis(-3.5 + 2.2 * lvl), eff = stats::plogis(-1.5 + 1.8 * lvl))
  }
  grid_cases <- function(A, B, n_cohorts, label) {
    d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = A, n_dose_b = B,
                         n_cohorts = n_cohorts)
    sc <- scenario(A, B)
    tab <- d$tables
    cohorts <- rep(d$cohort_size, d$n_cohorts)
    sims <- NULL
    native <- function() {
      sims <<- Dosewright:::boin_etc_simulate_cpp(10000L, as.vector(sc$tox), as.vector(sc$eff),
        numeric(0), numeric(0), 0L, 0, A, B, cohorts, 0L, 1L, 0L, d$n_stop, tab$table_n_max,
        tab$decision, tab$tox_ok)
    }
    bench_case(sprintf("BOIN-ETC %s native simulation (10,000 trials)", label), native)
    bench_case(sprintf("BOIN-ETC %s simulate_oc (10,000 trials)", label),
               function() simulate_oc(d, sc$tox, true_eff = sc$eff, n_sims = 10000,
                                      progress = FALSE))
    native()
    # The selection draws no uniforms: its ratio is to the simulation's uniform count.
    k <- 2 * sum(sims$n_pts)
    bench_case(sprintf(paste("BOIN-ETC %s selection over 10,000 trials (ratio to the",
                             "simulation's uniforms)"), label),
               function() {
                 Dosewright:::boin_etc_select_native(d, sims$n_pts, sims$n_tox, sims$n_resp,
                                                     sims$n_tox_resp, sims$excluded,
                                                     sims$stop_code == 0L)
               }, extra_uniforms = k)
  }
  grid_cases(3L, 3L, 20L, "3 x 3")
  grid_cases(6L, 6L, 40L, "6 x 6")
  grid_cases(10L, 10L, 40L, "10 x 10")
})
