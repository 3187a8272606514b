# A sample of every design for `make valgrind`: one small simulation with its selection, and the
# single-trial functions, so that every registered routine runs under memcheck. Small enough to
# finish in minutes under valgrind.
suppressPackageStartupMessages(library(Dosewright))
set.seed(1)
p <- c(0.05, 0.15, 0.3, 0.45)
n <- 20

d <- boin_design(target = 0.3, n_cohorts = 6, cohort_size = 3, titration = TRUE, extrasafe = TRUE)
invisible(simulate_oc(d, p, n_sims = n, progress = FALSE))
invisible(select_mtd(d, n_pts = c(3, 6, 9, 0), n_tox = c(0, 1, 3, 0)))
invisible(next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0)))

d <- tite_boin_design(target = 0.3, n_cohorts = 6, cohort_size = 3, dlt_window = 1,
                      accrual_rate = 2)
invisible(simulate_oc(d, p, n_sims = n, progress = FALSE))
invisible(decision_table(d, n_max = 6))

d <- gboin_design(target = 0.3, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 6)
gp <- matrix(c(0.7, 0.2, 0.07, 0.03), nrow = 4, ncol = 4, byrow = TRUE)
invisible(simulate_oc(d, grade_prob = gp, n_sims = n, progress = FALSE))

d <- iboin_design(target = 0.3, n_doses = 4, prior_mtd = 3, n0 = 3, n_cohorts = 6)
invisible(simulate_oc(d, p, n_sims = n, progress = FALSE))

d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 6, n_stage1 = 9, n_cap = 12)
invisible(simulate_oc(d, true_tox = p, true_eff = c(0.2, 0.3, 0.4, 0.5), n_sims = n,
                      progress = FALSE))

d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 6)
invisible(simulate_oc(d, p, true_eff = c(0.2, 0.3, 0.4, 0.5), n_sims = n, progress = FALSE))
invisible(select_obd(d, n_pts = c(3, 6, 9, 0), n_tox = c(0, 1, 2, 0), n_resp = c(0, 2, 5, 0),
                     n_tox_resp = c(0, 0, 1, 0)))

d <- boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 6)
invisible(simulate_oc(d, p, true_eff = c(0.2, 0.3, 0.5, 0.6), n_sims = n, progress = FALSE))

d <- comb_boin_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6)
tt <- matrix(c(0.05, 0.1, 0.1, 0.2, 0.3, 0.4), 2)
invisible(simulate_oc(d, tt, n_sims = n, progress = FALSE))

d <- waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(3, 3))
invisible(simulate_oc(d, tt, n_sims = n, progress = FALSE))

d <- backfill_design(target = 0.3, n_cohorts = 6, cohort_size = 3, dlt_window = 1,
                     accrual_rate = 2)
invisible(simulate_oc(d, p, true_resp = c(0.1, 0.3, 0.4, 0.4), n_sims = n, progress = FALSE))
invisible(replay_trial(d, de_u = runif(60), gap_u = runif(400), extra_u = runif(400),
                       true_tox = p, true_resp = c(0.1, 0.3, 0.4, 0.4)))

# A few calls outside the contract: each must stop cleanly.
bad <- list(
  quote(Dosewright:::boin_simulate_cpp(2L, p, c(3L, 0L), 9L, 100L, FALSE, FALSE, 0L, FALSE, 0.3,
                                       0.95, 0.05, 0:2, 1:3, integer(0), 10L)),
  quote(Dosewright:::uboin_select_cpp(1:4, TRUE, c(60, 100, 0, 40), 1, 5L, 1L, 1L)),
  quote(Dosewright:::comb_boin_choose_cpp(0.1, 1L, FALSE, 0.3, FALSE, 0.3)))
for (b in bad) stopifnot(inherits(try(eval(b), silent = TRUE), "try-error"))
cat("valgrind sample: done\n")
