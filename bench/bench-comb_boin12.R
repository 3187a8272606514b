# Combination BOIN12: 3 x 3 grid, 12 cohorts of 3, target 0.3, lowest acceptable response rate
# 0.2, correlated outcomes (rho 0.2); larger grids of 6 x 6 (20 cohorts) and 10 x 10 (30 cohorts).
# The OBDC selection draws no uniforms: its ratio is to the simulation's uniform count. With the
# logistic response model every trial that ends with an admissible combination runs a posterior
# fit (mode, Laplace approximation, 3 importance-sampling passes of 1000 draws); its share of
# simulate_oc()'s time is printed before the table.
local({
  grid_truth <- function(A, B) {
    a <- matrix(seq_len(A) - 1, A, B)
    b <- matrix(seq_len(B) - 1, A, B, byrow = TRUE)
    list(tox = stats::plogis(-3 + 4 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2),
         eff = stats::plogis(-1.5 + 3 * (a / max(A - 1, 1) + b / max(B - 1, 1)) / 2))
  }
  cases <- list(list(A = 3L, B = 3L, K = 12L), list(A = 6L, B = 6L, K = 20L),
                list(A = 10L, B = 10L, K = 30L))
  for (g in cases) local({
    A <- g$A
    B <- g$B
    tr <- grid_truth(A, B)
    d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = A, n_dose_b = B,
                            n_cohorts = g$K)
    a <- Dosewright:::cb12_native_args(d)
    cohorts <- rep(3L, g$K)
    sims <- NULL
    simulate <- function() {
      Dosewright:::comb_boin12_simulate_cpp(10000L, as.vector(tr$tox), as.vector(tr$eff),
        as.vector(tr$eff), as.vector(tr$eff), 0L, 0.2, A, B, cohorts, 1L, 1L, a$n_earlystop,
        a$earlystop_regardless, a$n_hold, a$random_tiebreak, a$strict_stop, a$lambda_e,
        a$lambda_d, a$u00, a$u11, a$prior_a, a$prior_b, a$utility_bench, a$table_n_max,
        a$tox_ok_table, a$lowest_tox_ok_table, a$eff_ok_table)
    }
    label <- sprintf("Combination BOIN12 %d x %d", A, B)
    bench_case(sprintf("%s native simulation (10,000 trials)", label),
               function() sims <<- simulate())
    sims <- simulate()
    k <- 2 * sum(sims$n_pts)
    stopped <- sims$stop_code %in% c(0L, 3L)
    observed <- d
    observed$resp_model <- "observed"
    set.seed(1)
    draws <- Dosewright:::cb12_draws(d)
    select <- function(design) {
      Dosewright:::cb12_select(design, sims$n_pts, sims$n_tox, sims$n_resp, stopped, draws)
    }
    bench_case(sprintf("%s select, observed response (ratio to the simulation's uniforms)",
                       label), function() select(observed), extra_uniforms = k)
    if (A == 3L) {
      bench_case(sprintf("%s select, logistic response (ratio to the simulation's uniforms)",
                         label), function() select(d), extra_uniforms = k)
      oc <- function(design) {
        simulate_oc(design, tr$tox, true_eff = tr$eff, rho = 0.2, n_sims = 10000,
                    progress = FALSE)
      }
      bench_case(sprintf("%s simulate_oc, observed response (10,000 trials)", label),
                 function() oc(observed))
      bench_case(sprintf("%s simulate_oc, logistic response (10,000 trials)", label),
                 function() oc(d))
      # Processor time, which a busy machine distorts less than elapsed time.
      cpu <- function(f, k = 2L) {
        t0 <- proc.time()[["user.self"]]
        for (i in seq_len(k)) f()
        (proc.time()[["user.self"]] - t0) / k
      }
      t_oc <- cpu(function() oc(d))
      t_fit <- cpu(function() select(d)) - cpu(function() select(observed), 10L)
      cat(sprintf(paste0("%s: the logistic fit takes %.2f s of simulate_oc()'s %.2f s ",
                         "(%.0f%%, processor time) for 10,000 trials (%d fitted).\n"), label,
                  t_fit, t_oc, 100 * t_fit / t_oc, sum(!stopped)))
    }
  })
})
