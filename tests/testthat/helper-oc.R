# One small simulated design of every kind, for the tests of what every dw_oc offers (tables,
# data frames, plots, print formats).
oc_design_cases <- function() {
  p3 <- c(0.1, 0.3, 0.5)
  e3 <- c(0.2, 0.4, 0.5)
  tt6 <- matrix(c(0.05, 0.1, 0.1, 0.2, 0.3, 0.4), 2)
  te6 <- matrix(c(0.1, 0.2, 0.3, 0.4, 0.5, 0.6), 2)
  gp <- rbind(c(0.8, 0.15, 0.04, 0.01), c(0.6, 0.2, 0.15, 0.05), c(0.4, 0.3, 0.2, 0.1))
  list(
    boin = list(boin_design(0.3, n_cohorts = 4, titration = TRUE), true_tox = p3),
    iboin = list(iboin_design(0.3, skeleton = c(0.15, 0.3, 0.45), n0 = 3, n_cohorts = 4),
                 true_tox = p3),
    tite_boin = list(tite_boin_design(0.3, n_cohorts = 4, dlt_window = 1, accrual_rate = 2),
                     true_tox = p3),
    gboin = list(gboin_design(0.3, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 4),
                 grade_prob = gp),
    uboin = list(uboin_design(0.3, min_eff = 0.25, n_cohorts = 4, n_stage1 = 6, n_cap = 9),
                 true_tox = p3, true_eff = e3),
    boin12 = list(boin12_design(0.35, eff_min = 0.25, n_cohorts = 4), true_tox = p3,
                  true_eff = e3),
    boin_et = list(boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4),
                   true_tox = p3, true_eff = e3),
    tite_boin_et = list(tite_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4,
                                            tox_window = 1, eff_window = 2, accrual_rate = 2),
                        true_tox = p3, true_eff = e3),
    bf_boin_et = list(bf_boin_et_design(target_tox = 0.3, target_eff = 0.5, n_cohorts = 4,
                                        tox_window = 1, eff_window = 2, accrual_rate = 2),
                      true_tox = p3, true_eff = e3),
    tite_boin12 = list(tite_boin12_design(0.35, eff_min = 0.25, n_cohorts = 4, tox_window = 1,
                                          eff_window = 2, accrual_rate = 2),
                       true_tox = p3, true_eff = e3),
    gboin_et = list(gboin_et_design(target_tox = 0.3, target_eff = 0.5,
                                    tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
                                    n_cohorts = 4, cohort_size = 3),
                    tox_prob = gp, eff_prob = gp[, 4:1]),
    backfill = list(backfill_design(0.3, n_cohorts = 4, dlt_window = 1, accrual_rate = 2,
                                    bf_cap = 6), true_tox = p3, true_resp = e3),
    comb_boin = list(comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4,
                                      titration = TRUE), true_tox = tt6),
    waterfall = list(waterfall_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(3, 3)),
                     true_tox = tt6),
    boin_etc = list(boin_etc_design(target_tox = 0.3, target_eff = 0.5, n_dose_a = 2,
                                    n_dose_b = 3, n_cohorts = 4), true_tox = tt6, true_eff = te6),
    comb_boin12 = list(comb_boin12_design(0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
                                          n_cohorts = 4, resp_model = "observed"),
                       true_tox = tt6, true_eff = te6)
  )
}

# Every case simulated (n_sims trials, seed 1).
oc_all_designs <- function(n_sims = 60, keep_trials = FALSE) {
  lapply(oc_design_cases(), function(case) {
    do.call(simulate_oc, c(case, list(n_sims = n_sims, seed = 1, progress = FALSE,
                                      keep_trials = keep_trials)))
  })
}
