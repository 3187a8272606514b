# What each design, summary and single-trial answer prints, as a protocol would show it.

test_that("designs print their rules and tables", {
  local_reproducible_output(width = 100)
  expect_snapshot({
    boin_design(target = 0.25, n_cohorts = 8, cohort_size = 3, n_earlystop = 9,
                extrasafe = TRUE)
    tite_boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3, dlt_window = 28,
                     accrual_rate = 0.2, n_earlystop = 9)
    gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 4)
    iboin_design(target = 0.3, skeleton = c(0.1, 0.2, 0.3, 0.45), n0 = 3, n_cohorts = 4)
    uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 5, n_stage1 = 9, n_cap = 12)
    boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 4)
    boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 4, cohort_size = 3)
    comb_boin_design(target = 0.3, n_dose_a = 3, n_dose_b = 4, n_cohorts = 4)
    waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(3, 2))
    backfill_design(target = 0.3, n_cohorts = 4, cohort_size = 3, dlt_window = 1,
                    accrual_rate = 2)
  })
})

test_that("operating characteristics print with their standard errors", {
  local_reproducible_output(width = 100)
  expect_snapshot({
    simulate_oc(boin_design(0.3, n_cohorts = 8), c(0.05, 0.15, 0.3, 0.45), n_sims = 200,
                seed = 1, progress = FALSE)
    simulate_oc(tite_boin_design(0.3, n_cohorts = 8, dlt_window = 28, accrual_rate = 0.2),
                c(0.05, 0.15, 0.3, 0.45), n_sims = 100, seed = 1, progress = FALSE)
    simulate_oc(gboin_design(0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 6),
                grade_prob = rbind(c(0.8, 0.15, 0.04, 0.01), c(0.5, 0.3, 0.13, 0.07)),
                n_sims = 100, seed = 1, progress = FALSE)
    simulate_oc(boin12_design(0.35, eff_min = 0.25, n_cohorts = 6),
                true_tox = c(0.05, 0.2, 0.4), true_eff = c(0.1, 0.4, 0.5), n_sims = 100,
                seed = 1, progress = FALSE)
    simulate_oc(boin_et_design(0.3, 0.6, n_cohorts = 6),
                true_tox = c(0.05, 0.2, 0.4), true_eff = c(0.2, 0.6, 0.6), n_sims = 100,
                seed = 1, progress = FALSE)
    simulate_oc(comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 2, n_cohorts = 6),
                rbind(c(0.05, 0.2), c(0.2, 0.4)), n_sims = 100, seed = 1, progress = FALSE)
  })
})

test_that("single-trial answers print the decision and the estimates", {
  local_reproducible_output(width = 100)
  d <- boin_design(0.3, n_cohorts = 10)
  expect_snapshot({
    next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0))
    next_dose(d, current = 1, n_pts = c(3, 0, 0), n_tox = c(3, 0, 0))
    select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
    select_mtd(comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 10),
               n_pts = rbind(c(3, 6, 3), c(3, 9, 6)), n_tox = rbind(c(0, 1, 1), c(0, 3, 3)))
    select_obd(boin12_design(0.35, eff_min = 0.25, n_cohorts = 10),
               n_pts = c(3, 6, 12, 9, 0), n_tox = c(0, 1, 2, 4, 0),
               n_resp = c(0, 2, 6, 5, 0), n_tox_resp = c(0, 0, 1, 2, 0))
  })
})

test_that("a subset of rows of a decision table prints as the table; fewer columns, a data frame", {
  tabs <- list(
    decision_table(boin_design(0.3, n_cohorts = 10)),
    decision_table(boin12_design(0.35, 0.25, 10), n_max = 6),
    decision_table(tite_boin_design(0.3, n_cohorts = 10, dlt_window = 28, accrual_rate = 0.2),
                   n_max = 6, followup_total = c(0, 1)),
    decision_table(tite_boin_et_design(0.3, 0.6, n_cohorts = 10, tox_window = 30,
                                       eff_window = 60, accrual_rate = 0.2),
                   n_max = 3, followup_total = c(0, 1)),
    decision_table(gboin_et_design(0.3, 0.5, tox_scores = c(0, 0.5, 1, 1.5),
                                   eff_scores = c(0, 0.25, 1, 3), n_cohorts = 10),
                   n_max = 3, values = TRUE))
  for (tab in tabs) {
    full <- capture.output(print(tab))
    rows <- tab$n_pts == max(tab$n_pts)
    for (sub in list(head(tab, 3), subset(tab, rows), tab[rows, ])) {
      expect_identical(class(sub), class(tab))
      out <- capture.output(print(sub))
      # The heading names the design and its settings, as the whole table's does.
      expect_identical(out[1:2], full[1:2])
    }
    expect_identical(class(tab[, 1:2]), "data.frame")
    expect_identical(class(tab[c(1, 2)]), "data.frame")
    expect_no_error(capture.output(print(tab[integer(0), ])))
  }
})
