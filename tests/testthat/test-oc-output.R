# What every design's operating characteristics offer a reader: the shared summaries (share of
# patients, overdosing, sample size), the long data frame, plots and printed formats.

test_that("the shared summaries equal the per-trial formulas, also for a contour and a grid", {
  # Waterfall selects several combinations per trial: a trial selects an overly toxic one when
  # any of its contour's combinations is.
  d <- waterfall_design(0.3, 2, 3, c(5, 4))
  tt <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.35, 0.5))
  oc <- simulate_oc(d, tt, n_sims = 300, seed = 2, progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  n <- matrix(tr$n_pts, 300)
  over <- which(as.vector(tt) > 0.3)
  hit <- vapply(seq_len(300), function(i) {
    cells <- seq_len(2) + 2L * (tr$contour[i, ] - 1L)
    any(cells %in% over)
  }, TRUE)
  expect_true(any(hit) && !all(hit))
  expect_equal(oc$overdosing$estimate[3], 100 * mean(hit))
  expect_equal(oc$overdosing$estimate[1], mean(rowSums(n[, over])))
  expect_equal(oc$sample_size$largest, max(tr$n_enrolled))
  expect_equal(oc$doses$Patients_pct, 100 * colSums(n) / sum(n))

  # A combination grid: the overly toxic cells are those of the matrix above the target.
  d <- comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 5)
  oc <- simulate_oc(d, tt, n_sims = 400, seed = 5, progress = FALSE, keep_trials = TRUE)
  tr <- oc$trials
  expect_identical(oc$overdose_doses, over)
  sel <- tr$mtd_a + 2L * (tr$mtd_b - 1L)
  expect_equal(oc$overdosing$estimate[3], 100 * mean(sel %in% over))
  expect_equal(oc$overall$mean[oc$overall$quantity == "DLTs"], mean(apply(tr$n_tox, 1, sum)))

  # A rate equal to the target is not overly toxic; without an overly toxic dose every
  # overdosing measure is zero.
  d <- boin_design(0.3, n_cohorts = 4)
  oc <- simulate_oc(d, c(0.05, 0.3), n_sims = 50, seed = 1, progress = FALSE)
  expect_identical(oc$overdose_doses, integer(0))
  expect_identical(oc$overdosing$estimate, c(0, 0, 0))
})

test_that("the largest possible sample size counts titration and backfill patients", {
  # Without any DLT every titration trial reaches the largest size the design allows.
  none <- c(1e-9, 1e-9, 1e-9)
  cases <- list(
    list(boin_design(0.3, n_cohorts = 4), 12),
    list(boin_design(0.3, n_cohorts = 4, max_n = 10), 10),
    list(boin_design(0.3, n_cohorts = 4, titration = TRUE), 14),
    list(boin_design(0.3, n_cohorts = 4, titration = TRUE, titration_max_dose = 2), 14),
    list(boin_design(0.3, n_cohorts = 4, cohort_size = 1, titration = TRUE), 7),
    list(boin_design(0.3, n_cohorts = 4, titration = TRUE, max_n = 8), 8))
  for (case in cases) {
    oc <- simulate_oc(case[[1]], none, n_sims = 20, seed = 1, progress = FALSE)
    expect_identical(oc$sample_size$max_possible, case[[2]])
    expect_identical(oc$sample_size$largest, case[[2]])
  }
  d <- comb_boin_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 4, titration = TRUE)
  oc <- simulate_oc(d, matrix(1e-9, 2, 3), n_sims = 20, seed = 1, progress = FALSE)
  expect_identical(c(oc$sample_size$max_possible, oc$sample_size$largest), c(15, 15))
  d <- backfill_design(0.3, n_cohorts = 4, dlt_window = 1, accrual_rate = 2, bf_cap = 6)
  oc <- simulate_oc(d, c(0.1, 0.3, 0.5), true_resp = c(0.2, 0.4, 0.5), n_sims = 200,
                    seed = 1, progress = FALSE)
  expect_identical(oc$sample_size$max_possible, 24)
  expect_gt(oc$sample_size$largest, 12)
  expect_lte(oc$sample_size$largest, 24)
})

test_that("as.data.frame() gives one long snake_case frame that binds across designs", {
  ocs <- oc_all_designs(30)
  cols <- c("design", "scenario", "dose", "drug_a", "drug_b", "quantity", "detail", "estimate",
            "se")
  frames <- list()
  for (nm in names(ocs)) {
    oc <- ocs[[nm]]
    df <- as.data.frame(oc, scenario = "S1")
    expect_identical(names(df), cols, info = nm)
    expect_true(all(grepl("^[a-z][a-z0-9_]*$", df$quantity)), info = nm)
    expect_identical(unique(df$design), oc$design_name, info = nm)
    expect_identical(unique(df$scenario), "S1", info = nm)
    expect_identical(df$estimate[df$quantity == "selected_pct"], oc$doses$selected_pct,
                     info = nm)
    expect_identical(df$se[df$quantity == "selected_pct"], oc$doses$selected_se, info = nm)
    expect_identical(df$dose[df$quantity == "patients_mean"], oc$doses$dose, info = nm)
    for (q in c("patients_pct", "sample_size_mean", "overdose_patients_pct",
                "overdose_selection_pct", "max_sample_size", "largest_sample_size",
                "stopped_pct", "no_selection_pct")) {
      expect_true(q %in% df$quantity, info = paste(nm, q))
    }
    expect_equal(sum(df$estimate[df$quantity == "stopped_pct"]), 100, info = nm)
    frames[[nm]] <- df
  }
  # The summaries of some designs only are there too.
  g <- frames$gboin
  expect_equal(g$estimate[g$quantity == "grade_patients_mean" & is.na(g$dose)],
               ocs$gboin$extra$grades$patients_mean)
  by_dose <- g[g$quantity == "grade_patients_mean" & !is.na(g$dose), ]
  expect_equal(by_dose$estimate, as.vector(ocs$gboin$extra$grades_by_dose))
  expect_identical(by_dose$detail, rep(colnames(ocs$gboin$extra$grades_by_dose),
                                       each = nrow(ocs$gboin$doses)))
  expect_equal(frames$uboin$se[frames$uboin$quantity == "stage2_pct"], ocs$uboin$extra$stage2[2])
  ge <- frames$gboin_et
  expect_equal(ge$estimate[ge$quantity == "eff_category_patients_mean"],
               as.vector(ocs$gboin_et$extra$eff_by_dose))
  expect_identical(frames$comb_boin$estimate[frames$comb_boin$quantity == "fits_not_converged"],
                   as.double(ocs$comb_boin$extra$not_converged))
  grid <- frames$comb_boin12
  expect_identical(grid$drug_a[grid$quantity == "selected_pct"], rep(1:2, 3))
  expect_identical(grid$drug_b[grid$quantity == "selected_pct"], rep(1:3, each = 2))
  all <- do.call(rbind, frames)
  expect_identical(nrow(all), sum(vapply(frames, nrow, 1L)))
  expect_setequal(unique(all$design), vapply(ocs, `[[`, "", "design_name"))
  # The scenario defaults to the object's own label, else NA; a bad label or argument is an error.
  expect_true(all(is.na(as.data.frame(ocs$boin)$scenario)))
  oc <- ocs$boin
  oc$scenario <- "high toxicity"
  expect_identical(unique(as.data.frame(oc)$scenario), "high toxicity")
  expect_error(as.data.frame(oc, scenario = c("a", "b")), "`scenario` must be a single label")
  expect_error(as.data.frame(oc, senario = "a"), "senario")
})

test_that("every design's plot takes graphics arguments and holds its error bars", {
  ocs <- oc_all_designs(30)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (nm in names(ocs)) {
    expect_silent(plot(ocs[[nm]], col = "red"))
    expect_silent(plot(ocs[[nm]], col = "orange", cex.main = 0.9, main = "Scenario 1"))
  }
  # The selection panel's axis holds every bar with its error bar.
  bars <- Dosewright:::oc_bars(c(10, 98), c(1, 1.5), c("a", "b"), "y", "m", "grey", list())
  expect_gte(bars$ylim[2], 98 + 1.96 * 1.5)
  user <- Dosewright:::oc_bars(c(10, 20), c(1, 1), c("a", "b"), "y", "m", "grey",
                               list(ylim = c(0, 50)))
  expect_identical(user$ylim, c(0, 50))
})

test_that("printed numbers read as a reader expects", {
  f <- Dosewright:::dw_format_number
  expect_identical(f(c(2.05e-33, 0.2857143, 0.9999999, NA, 0.5)),
                   c("<0.001", "0.286", ">0.999", "NA", "0.500"))
  expect_identical(f(c(3, 12, NA)), c("3", "12", "NA"))
  expect_identical(f(c(48.25, 1e-9, 73.333)), c("48.2", "<0.1", "73.3"))
  pl <- Dosewright:::dw_plural
  expect_identical(pl(c("1 DLTs in 1 patients", "11 DLTs in 21 patients", "1 toxicities",
                        "0.1 patients", "A1 patients")),
                   c("1 DLT in 1 patient", "11 DLTs in 21 patients", "1 toxicity",
                     "0.1 patients", "A1 patients"))
})

test_that("no print of any design shows raw numbers, wrong plurals or rules that are off", {
  ocs <- oc_all_designs(30)
  cases <- oc_design_cases()
  bd <- boin_design(0.3, n_cohorts = 10)
  outputs <- c(
    stats::setNames(lapply(ocs, function(oc) capture.output(print(oc))),
                    paste0("oc_", names(ocs))),
    stats::setNames(lapply(ocs, function(oc) capture.output(print(summary(oc)))),
                    paste0("summary_", names(ocs))),
    lapply(cases, function(case) capture.output(print(case[[1]]))),
    list(
      next_boin = capture.output(print(next_dose(bd, current = 2, n_pts = c(3, 3, 0),
                                                 n_tox = c(0, 1, 0)))),
      mtd_boin = capture.output(print(select_mtd(bd, n_pts = c(3, 7, 0), n_tox = c(0, 2, 0)))),
      mtd_tiny = capture.output(print(select_mtd(bd, n_pts = c(60, 3), n_tox = c(0, 3)))),
      obd_boin12 = capture.output(print(select_obd(cases$boin12[[1]], n_pts = c(3, 7, 1),
                                                   n_tox = c(0, 2, 1), n_resp = c(1, 3, 0),
                                                   n_tox_resp = c(0, 1, 0)))),
      obd_boin_et = capture.output(print(select_obd(cases$boin_et[[1]], n_pts = c(3, 7, 1),
                                                    n_tox = c(0, 2, 1), n_resp = c(1, 3, 0)))),
      dt_boin = capture.output(print(decision_table(bd))),
      dt_boin_et = capture.output(print(decision_table(cases$boin_et[[1]])))))
  bad <- c(long_decimal = "[0-9]\\.[0-9]{5,}", scientific = "[0-9]e[-+][0-9]",
           plural = "(^|[^0-9.A-Za-z])1 (DLTs|patients|toxicities|responses)\\b",
           off_rule = "(once|has) 100 patients")
  for (nm in names(outputs)) {
    for (b in names(bad)) {
      expect_false(any(grepl(bad[[b]], outputs[[nm]], perl = TRUE)),
                   info = paste(nm, b, paste(grep(bad[[b]], outputs[[nm]], value = TRUE),
                                              collapse = " | ")))
    }
  }
  expect_true(any(grepl("1 DLT in 3 patients", outputs$next_boin)))
  # An early stop the trial can reach is shown.
  expect_output(print(boin_design(0.3, n_cohorts = 10, n_earlystop = 12)),
                "Stop early once 12 patients")
  # The summary of a design leaves out the stop and no-selection rows of the rules it leaves off
  # while no trial has them; the data keep every row, and a rule in use keeps its row at 0%.
  p4 <- c(0.05, 0.15, 0.3, 0.45)
  off <- simulate_oc(bd, p4, n_sims = 50, seed = 1, progress = FALSE)
  on <- simulate_oc(boin_design(0.3, n_cohorts = 10, extrasafe = TRUE, n_earlystop = 12,
                                max_n = 27, bound_mtd = TRUE), p4, n_sims = 50, seed = 1,
                    progress = FALSE)
  rows <- c("extra safety rule", "n_earlystop patients reached", "sample-size cap",
            "every estimate above lambda_d")
  out_off <- capture.output(print(off))
  out_on <- capture.output(print(on))
  for (r in rows) {
    expect_false(any(grepl(r, out_off, fixed = TRUE)), info = r)
    expect_true(any(grepl(r, out_on, fixed = TRUE)), info = r)
  }
  expect_equal(nrow(off$stopping), 5)
  expect_equal(nrow(off$no_selection), 3)
  expect_true(any(grepl("lowest dose eliminated as too toxic", out_off, fixed = TRUE)))
  # A row of a rule that is off but met by some trial (here forced into the data) is shown.
  forced <- off
  forced$stopping$pct[2] <- 2
  expect_true(any(grepl("extra safety rule", capture.output(print(forced)), fixed = TRUE)))
  # The BOIN-ET family's boundary rows follow the rules: both conditions of escalation, then
  # de-escalation, then elimination.
  for (nm in c("boin_et", "tite_boin_et", "gboin_et", "boin_etc")) {
    out <- outputs[[nm]]
    esc <- grep("^Escalate if", out)
    expect_length(esc, 1)
    expect_match(out[esc + 1], "^  \\(escalate only if", info = nm)
    expect_match(out[esc + 2], "^De-escalate if", info = nm)
  }
})
