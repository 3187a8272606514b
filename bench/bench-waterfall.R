# Waterfall: 3 x 4 grid, subtrials of 8, 5 and 5 cohorts of 3, target 0.3; and grids of 6 x 6
# and 10 x 10.
local({
  rising <- function(A, B) {
    outer(seq_len(A) - 1, seq_len(B) - 1, function(a, b) 0.05 + 0.55 * (a + b) / (A + B - 2))
  }
  wf_case <- function(A, B, n_cohorts, p = rising(A, B)) {
    d <- waterfall_design(target = 0.3, n_dose_a = A, n_dose_b = B, n_cohorts = n_cohorts)
    tab <- d$tables
    list(native = function(n) {
      Dosewright:::waterfall_simulate_cpp(n, as.vector(p), A, B, d$n_cohorts,
        d$cohort_size, d$n_earlystop, d$titration, d$extrasafe, d$bound_mtd, d$keep_failed_open,
        d$target, d$cutoff_eli, d$offset, d$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
    }, oc = function(n) simulate_oc(d, p, n_sims = n, progress = FALSE))
  }
  w34 <- wf_case(3, 4, c(8, 5, 5), rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.30, 0.45),
                                         c(0.20, 0.30, 0.45, 0.60)))
  bench_design("Waterfall 3x4", w34$native, w34$oc)
  w66 <- wf_case(6, 6, c(10, rep(4, 5)))
  bench_grid("Waterfall 6x6, subtrials of 10 and 5 x 4 cohorts",
             function(n) w66$native(as.integer(n)), w66$oc)
  w1010 <- wf_case(10, 10, c(12, rep(4, 9)))
  bench_grid("Waterfall 10x10, subtrials of 12 and 9 x 4 cohorts",
             function(n) w1010$native(as.integer(n)), w1010$oc)
})
