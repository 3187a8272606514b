# BOIN-ETC: a 3 x 3 grid with 20 cohorts of 3 (toxicity target 0.3, efficacy target 0.6), and
# 6 x 6 and 10 x 10 grids with 40 cohorts, to show how the subtrials and the grid fit scale.
local({
  scenario <- function(A, B) {
    lvl <- outer(seq_len(A) / A, seq_len(B) / B, "+")
    list(tox = stats::plogis(-3.5 + 2.2 * lvl), eff = stats::plogis(-1.5 + 1.8 * lvl))
  }
  grid_case <- function(A, B, n_cohorts) {
    d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = A, n_dose_b = B,
                         n_cohorts = n_cohorts)
    sc <- scenario(A, B)
    tab <- d$tables
    cohorts <- rep(d$cohort_size, d$n_cohorts)
    list(d = d, native = function(n) {
      Dosewright:::boin_etc_simulate_cpp(as.integer(n), as.vector(sc$tox), as.vector(sc$eff),
        numeric(0), numeric(0), 0L, 0, A, B, cohorts, 0L, 1L, 0L, d$n_stop, tab$table_n_max,
        tab$decision, tab$tox_ok)
    }, oc = function(n) simulate_oc(d, sc$tox, true_eff = sc$eff, n_sims = n, progress = FALSE))
  }
  g33 <- grid_case(3L, 3L, 20L)
  bench_design("BOIN-ETC 3x3", g33$native, g33$oc)
  g66 <- grid_case(6L, 6L, 40L)
  bench_grid("BOIN-ETC 6x6, 40 cohorts", g66$native, g66$oc)
  g1010 <- grid_case(10L, 10L, 40L)
  bench_grid("BOIN-ETC 10x10, 40 cohorts", g1010$native, g1010$oc)
  # The selection alone on the 10 x 10 grid (it draws no uniforms: its ratio is to the
  # simulation's uniform count); the unit-weight isotonic fit is most of it.
  set.seed(1)
  sims <- g1010$native(10000L)
  bench_case("BOIN-ETC 10x10 selection over 10,000 trials (ratio to the simulation's uniforms)",
             function() {
               Dosewright:::boin_etc_select_native(g1010$d, sims$n_pts, sims$n_tox, sims$n_resp,
                                                   sims$n_tox_resp, sims$excluded,
                                                   sims$stop_code == 0L)
             }, extra_uniforms = 2 * sum(sims$n_pts))
})
