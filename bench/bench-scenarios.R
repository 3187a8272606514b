# simulate_scenarios() on one and on two local workers: the scenario set of the getting-started
# vignette (BOIN, target 0.3, 10 cohorts of 3, six scenarios) at 10,000 trials per scenario, under
# plan(sequential) and plan(multisession, workers = 2). Prints the times (best of five rounds),
# the speed-up, and checks that both give the identical result; then the same at 50,000 and
# 250,000 trials per scenario, where the work per task outweighs the cost of sending tasks to the
# workers. The workers are started (and warmed up with a small run) before timing; their start-up
# time is shown separately. A control line times two equal pieces of plain R arithmetic the same
# two ways: the speed-up the machine offers at that moment (on a shared machine, well below 2).
#
# Rscript bench/bench-scenarios.R (also run by bench/bench.R).
suppressPackageStartupMessages(library(Dosewright))

local({
  design <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
  scenarios <- list(
    `MTD at dose 1` = list(true_tox = c(0.30, 0.45, 0.55, 0.65, 0.75)),
    `MTD at dose 2` = list(true_tox = c(0.12, 0.30, 0.45, 0.58, 0.70)),
    `MTD at dose 3` = list(true_tox = c(0.05, 0.12, 0.30, 0.45, 0.60)),
    `MTD at dose 4` = list(true_tox = c(0.03, 0.06, 0.12, 0.30, 0.47)),
    `MTD at dose 5` = list(true_tox = c(0.02, 0.04, 0.07, 0.12, 0.30)),
    `All too toxic` = list(true_tox = c(0.45, 0.55, 0.65, 0.75, 0.85))
  )
  run <- function(n_sims) {
    simulate_scenarios(list(BOIN = design), scenarios, n_sims = n_sims, seed = 2024,
                       progress = FALSE)
  }
  best <- function(n_sims, rounds = 5) {
    times <- numeric(rounds)
    for (r in seq_len(rounds)) {
      t0 <- proc.time()[["elapsed"]]
      res <- run(n_sims)
      times[r] <- proc.time()[["elapsed"]] - t0
    }
    list(time = min(times), res = res)
  }
  sizes <- c(10000, 50000, 250000)
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  one <- lapply(sizes, best)
  t0 <- proc.time()[["elapsed"]]
  future::plan(future::multisession, workers = 2)
  simulate_scenarios(list(BOIN = design), scenarios[1], n_sims = 10, seed = 1, progress = FALSE)
  startup <- proc.time()[["elapsed"]] - t0
  two <- lapply(sizes, best)
  work <- function(i) {
    x <- 0
    for (k in 1:5e6) x <- x + k
    x
  }
  control <- function() {
    t0 <- proc.time()[["elapsed"]]
    future.apply::future_lapply(1:2, work)
    proc.time()[["elapsed"]] - t0
  }
  control_two <- min(control(), control())
  future::plan(future::sequential)
  control_one <- min(control(), control())
  cat(sprintf(paste0("\nsimulate_scenarios(): BOIN, %d scenarios (multisession workers ",
                     "started in %.2f s)\n"), length(scenarios), startup))
  cat("  trials per scenario   sequential   2 workers   speed-up   identical\n")
  for (k in seq_along(sizes)) {
    cat(sprintf("  %19s   %8.2f s   %7.2f s   %8.2f   %9s\n", format(sizes[k], big.mark = ","),
                one[[k]]$time, two[[k]]$time, one[[k]]$time / two[[k]]$time,
                identical(one[[k]]$res, two[[k]]$res)))
  }
  cat(sprintf("  %19s   %8.2f s   %7.2f s   %8.2f\n", "control (plain R)", control_one,
              control_two, control_one / control_two))
})
