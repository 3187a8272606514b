# simulate_scenarios() on one and on two local workers: the scenario set of the getting-started
# vignette (BOIN, target 0.3, 10 cohorts of 3, six scenarios) at 10,000 trials per scenario, under
# plan(sequential) and plan(multisession, workers = 2). Prints the times (best of three rounds),
# the speed-up, and checks that both give the identical result. The workers are started (and
# warmed up with a small run) before timing; their start-up time is shown separately.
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
  n_sims <- 10000
  run <- function() {
    simulate_scenarios(list(BOIN = design), scenarios, n_sims = n_sims, seed = 2024,
                       progress = FALSE)
  }
  best <- function(rounds = 3) {
    times <- numeric(rounds)
    for (r in seq_len(rounds)) {
      t0 <- proc.time()[["elapsed"]]
      res <- run()
      times[r] <- proc.time()[["elapsed"]] - t0
    }
    list(time = min(times), res = res)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  one <- best()
  t0 <- proc.time()[["elapsed"]]
  future::plan(future::multisession, workers = 2)
  simulate_scenarios(list(BOIN = design), scenarios[1], n_sims = 10, seed = 1, progress = FALSE)
  startup <- proc.time()[["elapsed"]] - t0
  two <- best()
  future::plan(future::sequential)
  cat(sprintf(paste0("\nsimulate_scenarios(): BOIN, %d scenarios x %s trials (%s trials)\n",
                     "  plan(sequential):                  %6.2f s\n",
                     "  plan(multisession, workers = 2):   %6.2f s  (speed-up %.2f; workers ",
                     "started in %.2f s beforehand)\n",
                     "  identical results: %s\n"),
              length(scenarios), format(n_sims, big.mark = ","),
              format(n_sims * length(scenarios), big.mark = ","), one$time, two$time,
              one$time / two$time, startup, identical(one$res, two$res)))
})
