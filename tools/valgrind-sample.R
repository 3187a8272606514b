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

d <- iboin_design(target = 0.3, skeleton = c(0.1, 0.2, 0.3, 0.45), n0 = 3, n_cohorts = 6)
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

e4 <- c(0.1, 0.3, 0.5, 0.5)
d <- tite_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 6, tox_window = 1,
                         eff_window = 2, accrual_rate = 2)
invisible(simulate_oc(d, p, e4, rho = 0.2, n_sims = n, progress = FALSE))
invisible(select_obd(d, n_pts = c(3, 6, 9, 0), n_tox = c(0, 1, 3, 0), n_resp = c(1, 2, 5, 0)))
invisible(next_dose(d, n_doses = 4, now = 3, dose = c(1, 1, 1, 2, 2, 2),
                    entry = c(0, 0.2, 0.4, 1.5, 1.8, 2), tox_time = c(NA, NA, NA, 2.2, NA, NA),
                    eff_time = c(1, NA, 1.5, NA, NA, NA)))

d <- bf_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 6, tox_window = 1,
                       eff_window = 2, accrual_rate = 2, max_pending_frac = 0.5)
invisible(simulate_oc(d, p, e4, n_sims = n, progress = FALSE))

d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                     eff_scores = c(0, 0.25, 1, 3), n_cohorts = 6, cohort_size = 3)
gp <- matrix(c(0.6, 0.2, 0.15, 0.05), nrow = 4, ncol = 4, byrow = TRUE)
invisible(simulate_oc(d, tox_prob = gp, eff_prob = gp[, 4:1], rho = 0.2, n_sims = n,
                      progress = FALSE))
invisible(select_obd(d, n_doses = 4, dose = rep(1:3, c(3, 6, 6)),
                     tox_grade = c(0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 3, 1, 0),
                     eff_grade = c(0, 1, 0, 1, 2, 0, 1, 2, 2, 1, 3, 0, 2, 2, 1)))
invisible(next_dose(d, n_doses = 4, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
                    eff_grade = c(0, 1, 0, 1, 2, 1)))

d <- tite_gboin_et_design(target_tox = 0.3, target_eff = 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                          eff_scores = c(0, 0.25, 1, 3), n_cohorts = 6, tox_window = 1,
                          eff_window = 2, accrual_rate = 2, min_followed_frac = 0.5)
invisible(simulate_oc(d, tox_prob = gp, eff_prob = gp[, 4:1], rho = 0.2, n_sims = n,
                      progress = FALSE))
invisible(next_dose(d, n_doses = 4, now = 2.5, dose = c(1, 1, 1, 2, 2, 2),
                    entry = c(0, 0.2, 0.4, 1.5, 1.8, 2), tox_grade = c(0, 0, 0, 2, NA, NA),
                    tox_time = c(NA, NA, NA, 2.2, NA, NA), eff_grade = c(1, 0, 3, NA, NA, NA),
                    eff_time = c(1, NA, 1.5, NA, NA, NA)))

d <- tite_boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 6, tox_window = 1,
                        eff_window = 2, accrual_rate = 2)
invisible(simulate_oc(d, p, e4, rho = 0.2, n_sims = n, progress = FALSE))
invisible(next_dose(d, n_doses = 4, now = 3, dose = c(1, 1, 1, 2, 2, 2),
                    entry = c(0, 0.2, 0.4, 1.5, 1.8, 2), tox_time = c(NA, NA, NA, 2.2, NA, NA),
                    eff_time = c(1, NA, 1.5, NA, NA, NA)))

te <- matrix(c(0.15, 0.3, 0.3, 0.45, 0.5, 0.55), 2)
d <- boin_etc_design(target_tox = 0.3, target_eff = 0.5, n_dose_a = 2, n_dose_b = 3,
                     n_cohorts = 6)
invisible(simulate_oc(d, tt, true_eff = te, n_sims = n, progress = FALSE))
gn <- rbind(c(3, 6, 3), c(3, 0, 0))
gy <- rbind(c(0, 1, 1), c(1, 0, 0))
gr <- rbind(c(1, 3, 2), c(1, 0, 0))
invisible(select_obd(d, n_pts = gn, n_tox = gy, n_resp = gr, n_tox_resp = gy * 0))
invisible(next_dose(d, current = c(1, 2), n_pts = gn, n_tox = gy, n_resp = gr))

d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3, n_cohorts = 6,
                        n_draws = 50)
invisible(simulate_oc(d, tt, true_eff = te, n_sims = n, progress = FALSE))
invisible(select_obd(d, n_pts = gn, n_tox = gy, n_resp = gr))
invisible(next_dose(d, current = c(1, 2), n_pts = gn, n_tox = gy, n_resp = gr,
                    n_tox_resp = gy * 0))
d <- tite_comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                             n_cohorts = 6, tox_window = 28, eff_window = 56, accrual_rate = 0.25,
                             resp_model = "observed")
invisible(simulate_oc(d, true_tox = tt, true_eff = te, n_sims = n, progress = FALSE))
invisible(select_obd(d, n_pts = gn, n_tox = gy, n_resp = gr))

# The response model on its own (the selection runs it inside the OBDC routine).
invisible(Dosewright:::comb_boin12_logistic_cpp(
  matrix(as.integer(gn), 2), matrix(as.integer(gr), 2), d$covariate_a, d$covariate_b,
  d$scale_intercept, d$scale_coef, matrix(rnorm(5 * 50), 50, 5), rchisq(50, d$t_df), d$t_df,
  d$is_iterations))

# A few calls outside the contract: each must stop cleanly.
bad <- list(
  quote(Dosewright:::boin_simulate_cpp(2L, p, c(3L, 0L), 9L, 100L, FALSE, FALSE, 0L, FALSE, 0.3,
                                       0.95, 0.05, 0:2, 1:3, integer(0), 10L)),
  quote(Dosewright:::uboin_select_cpp(1:4, TRUE, c(60, 100, 0, 40), 1, 5L, 1L, 1L)),
  quote(Dosewright:::comb_boin_choose_cpp(0.1, 1L, FALSE, 0.3, FALSE, 0.3)),
  quote(Dosewright:::boin_etc_select_cpp(array(1L, c(1, 2, 2)), 0L, 0L, 0L, 0L, FALSE, 0.3, 40,
                                         60, 1, 1)),
  quote(Dosewright:::tite_boin12_interim_cpp(1L, 0, 1, 1, 0L, 0L, 2, 0L, 1, 1, 40, 60, 1, 1,
                                             0.5, 0.3, 0.2, 0.95, 0.9, 0L)))
for (b in bad) stopifnot(inherits(try(eval(b), silent = TRUE), "try-error"))
cat("valgrind sample: done\n")
