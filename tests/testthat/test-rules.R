# Single-trial answers of every design: next_dose() beyond the planned sample size and at it,
# selections without data, decision tables, unknown arguments and the validation of settings.

test_that("next_dose follows each design's rule and notices the design's sample size", {
  g <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 4)
  b12 <- boin12_design(0.35, 0.25, n_cohorts = 4)
  et <- boin_et_design(0.3, 0.6, n_cohorts = 4)
  u <- uboin_design(0.3, 0.25, n_cohorts = 4, n_stage1 = 9, n_cap = 21)
  wf <- waterfall_design(0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(5, 4))
  z4 <- c(0, 0, 0, 0)
  cases <- list(
    # design, call, decision, next dose
    list(next_dose(g, 2, rbind(c(3, 0, 0, 0), c(2, 1, 0, 0), c(0, 0, 0, 0))), "escalate", 3L),
    list(next_dose(g, 2, rbind(c(3, 0, 0, 0), c(0, 1, 1, 1), c(0, 0, 0, 0))), "de-escalate", 1L),
    list(next_dose(g, 1, rbind(c(0, 0, 1, 2), c(0, 0, 0, 0))), "stop", NA_integer_),
    list(next_dose(b12, 2, c(3, 3, 0, 0), c(0, 1, 0, 0), c(0, 2, 0, 0), c(0, 1, 0, 0)),
         "stay", 2L),
    list(next_dose(b12, 2, c(3, 3, 0, 0), c(0, 3, 0, 0), c(0, 0, 0, 0), z4), "de-escalate", 1L),
    list(next_dose(et, 2, c(3, 3, 0, 0), z4, c(0, 1, 0, 0)), "escalate", 3L),
    list(next_dose(et, 2, c(3, 3, 0, 0), c(0, 3, 0, 0), c(0, 1, 0, 0)), "de-escalate", 1L),
    list(next_dose(u, 2, rbind(c(0, 1, 0, 2), c(0, 0, 0, 3), c(0, 0, 0, 0))), "escalate", 3L),
    list(next_dose(u, 1, rbind(c(3, 0, 0, 0), c(0, 0, 0, 0))), "stop", NA_integer_)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    expect_identical(cs[[1]]$decision, cs[[2]], label = paste("case", i))
    expect_identical(as.integer(cs[[1]]$next_dose), cs[[3]], label = paste("case", i))
    expect_false(cs[[1]]$sample_size_reached, label = paste("case", i))
  }
  # 12 patients reach each design's sample size: the answer is the rule's for those counts (the
  # same as a design with room for more patients gives), marked as past the sample size.
  g8 <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 8)
  b12_8 <- boin12_design(0.35, 0.25, n_cohorts = 8)
  et8 <- boin_et_design(0.3, 0.6, n_cohorts = 8)
  u8 <- uboin_design(0.3, 0.25, n_cohorts = 8, n_stage1 = 9, n_cap = 21)
  full <- list(
    list(function(d) next_dose(d, 1, rbind(c(12, 0, 0, 0), c(0, 0, 0, 0))), g, g8),
    list(function(d) next_dose(d, 1, c(12, 0), c(0, 0), c(6, 0), c(0, 0)), b12, b12_8),
    list(function(d) next_dose(d, 1, c(12, 0), c(0, 0), c(0, 0)), et, et8),
    list(function(d) next_dose(d, 1, rbind(c(0, 4, 0, 8), c(0, 0, 0, 0))), u, u8),
    list(function(d) next_dose(d, 1, c(12, 0), c(0, 0)), boin_design(0.3, 4),
         boin_design(0.3, 8)),
    list(function(d) next_dose(d, 1, c(12, 0), c(0, 0), dlt = rep(FALSE, 12),
                               followup = rep(1, 12)),
         tite_boin_design(0.3, 4, dlt_window = 1, accrual_rate = 1),
         tite_boin_design(0.3, 8, dlt_window = 1, accrual_rate = 1))
  )
  for (i in seq_along(full)) {
    at_size <- full[[i]][[1]](full[[i]][[2]])
    room <- full[[i]][[1]](full[[i]][[3]])
    expect_true(at_size$sample_size_reached, label = paste("full case", i))
    expect_false(room$sample_size_reached, label = paste("full case", i))
    expect_identical(at_size[c("decision", "next_dose")], room[c("decision", "next_dose")],
                     label = paste("full case", i))
    expect_output(print(at_size), "sample size of 12 patients is reached \\(12 treated\\)")
  }
  expect_identical(next_dose(boin_design(0.3, 4), 1, c(12, 0), c(0, 0))$decision, "escalate")
  w <- next_dose(wf, c(1, 1), rbind(c(3, 0, 0), c(0, 0, 0)), matrix(0, 2, 3))
  expect_identical(w$decision, "escalate")
  expect_identical(w$next_dose, c(2L, 1L))
  w <- next_dose(wf, c(2, 1), rbind(c(3, 0, 0), c(12, 0, 0)), rbind(c(0, 0, 0), c(4, 0, 0)))
  expect_identical(w$decision, "end subtrial")
  expect_identical(w$candidate, c(2L, 1L))
})

test_that("next_dose reads the rules, not the planned tables, beyond the planned size", {
  # gBOIN with table elimination planned for 12 patients: a summed score of 10 in 36 patients is
  # at least 36 * lambda_d = 8.6, so the rule de-escalates; the elimination count for 36 patients
  # is not reached. (The trial has passed its sample size, which the answer notes.)
  g <- gboin_design(0.2, c(0, 1), n_cohorts = 4, elimination = "table")
  r <- next_dose(g, 2, rbind(c(3, 0), c(26, 10)))
  expect_identical(r$decision, "de-escalate")
  expect_true(r$sample_size_reached)
  expect_false(any(r$estimates$eliminated))
  # select_mtd of gBOIN applies the elimination count of the actual number of patients.
  s <- select_mtd(g, rbind(c(30, 6), c(20, 16)))
  expect_identical(s$table$eliminated, c(FALSE, TRUE))
  # BOIN-ET and BOIN12 at 36 patients: 12/36 toxicity is between the boundaries.
  et <- boin_et_design(0.3, 0.6, n_cohorts = 4)
  expect_identical(next_dose(et, 1, c(36, 0), c(12, 0), c(30, 0))$decision, "stay")
  b12 <- boin12_design(0.35, 0.25, n_cohorts = 4)
  r <- next_dose(b12, 1, c(36, 0), c(12, 0), c(20, 0), c(6, 0))
  expect_false(r$decision == "de-escalate")
})

test_that("no selection is made without data", {
  A2 <- matrix(0, 2, 2)
  cases <- list(
    select_mtd(boin_design(0.3, 10), c(0, 0), c(0, 0))$mtd,
    select_mtd(comb_boin_design(0.3, 2, 2, 4), A2, A2)$mtd,
    select_mtd(waterfall_design(0.3, 2, 2, 4), A2, A2)$contour[[1]],
    select_mtd(gboin_design(0.2, c(0, 1), 10), A2)$mtd,
    select_obd(boin12_design(0.35, 0.25, 10), c(0, 0), c(0, 0), c(0, 0), c(0, 0))$obd,
    select_obd(boin_et_design(0.3, 0.6, 10), c(0, 0), c(0, 0), c(0, 0))$obd,
    select_obd(uboin_design(0.3, 0.25, 10), matrix(0, 2, 4))$obd,
    select_obd(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 10), n_doses = 2,
               dose = integer(0), tox_grade = integer(0), eff_grade = integer(0))$obd,
    select_obd(boin_etc_design(0.3, 0.6, 2, 2, 10), A2, A2, A2, A2)$obdc,
    select_obd(comb_boin12_design(0.3, 0.2, 2, 2, 10), A2, A2, A2)$obdc,
    select_obd(tite_boin_et_design(0.3, 0.6, 10, tox_window = 1, accrual_rate = 1), c(0, 0),
               c(0, 0), c(0, 0))$obd,
    select_obd(bf_boin_et_design(0.3, 0.6, 10, tox_window = 1, accrual_rate = 1), c(0, 0),
               c(0, 0), c(0, 0))$obd,
    select_obd(tite_boin12_design(0.35, 0.25, 10, tox_window = 1, eff_window = 1,
                                  accrual_rate = 1), c(0, 0), c(0, 0), c(0, 0), c(0, 0))$obd
  )
  for (i in seq_along(cases)) expect_true(is.na(cases[[i]]), label = paste("case", i))
  expect_identical(select_mtd(comb_boin_design(0.3, 2, 2, 4), A2, A2)$reason,
                   "no patient has been treated")
})

test_that("decision tables hold the design's boundaries, also beyond the planned size", {
  t1 <- decision_table(boin_design(0.3, 2), n_max = 12)
  expect_s3_class(t1, "dw_count_table")
  expect_identical(t1$escalate_if_le, c(0L, 0L, 0L, 0L, 1L, 1L, 1L, 1L, 2L, 2L, 2L, 2L))
  expect_identical(t1$deescalate_if_ge[1:6], c(1L, 1L, 2L, 2L, 2L, 3L))
  expect_identical(t1$eliminate_if_ge[1:6], c(NA, NA, 3L, 3L, 4L, 4L))
  g <- decision_table(gboin_design(0.2, c(0, 1), 10), n_max = 4)
  expect_equal(g$escalate_if_le, (1:4) * boin_boundaries(0.2)[["lambda_e"]])
  et <- decision_table(boin_et_design(0.3, 0.6, 10), n_max = 6)
  expect_identical(et$too_toxic_if_tox_ge, c(NA, NA, 3L, 3L, 4L, 4L))
  u <- decision_table(uboin_design(0.3, 0.25, 10, n_stage1 = 9, n_cap = 21), n_max = 9)
  expect_identical(u$escalate_if_le, t1$escalate_if_le[1:9])
  expect_identical(nrow(decision_table(iboin_design(0.3, c(0.15, 0.3, 0.45), 3, 10), n_max = 5)), 5L)
  for (d in list(comb_boin_design(0.3, 2, 2, 4), waterfall_design(0.3, 2, 2, 4),
                 backfill_design(0.3, 4, dlt_window = 1, accrual_rate = 1))) {
    expect_identical(decision_table(d, n_max = 6)$escalate_if_le, t1$escalate_if_le[1:6])
  }
  out <- capture.output(print(t1))
  expect_match(out[1], "BOIN decision table by number of patients treated at the current dose")
  expect_true(any(grepl("^Escalate if # of DLTs <= +0 +0 +0 +0 +1", out)))
})

test_that("BOIN-ETC and combination BOIN12 tabulate the rules of their one-agent designs", {
  # BOIN-ETC: BOIN-ET's decisions and toxicity elimination, without futility.
  et <- decision_table(boin_et_design(0.3, 0.6, 10), n_max = 9)
  etc <- decision_table(boin_etc_design(0.3, 0.6, 2, 2, 10), n_max = 9)
  expect_s3_class(etc, "dw_count_table")
  expect_identical(names(etc), c("n_pts", "escalate_if_tox_le", "escalate_if_resp_le",
                                 "deescalate_if_tox_ge", "exclude_if_tox_ge"))
  expect_identical(unname(as.list(etc)[2:5]), unname(as.list(et)[2:5]))
  # Beyond the counts the design can reach the table is computed anew.
  big <- decision_table(boin_etc_design(0.3, 0.6, 2, 2, 4, n_stop = 6), n_max = 12)
  expect_identical(big$exclude_if_tox_ge, decision_table(boin_et_design(0.3, 0.6, 10),
                                                         n_max = 12)$too_toxic_if_tox_ge)
  expect_output(print(etc), "Exclude \\(too toxic\\) if # of toxicities >= +NA +NA +3")
  # Combination BOIN12 compares combinations by BOIN12's desirability and admissibility.
  b12 <- decision_table(boin12_design(0.3, 0.2, 10), n_max = 6)
  c12 <- decision_table(comb_boin12_design(0.3, 0.2, 2, 3, 10), n_max = 6)
  expect_identical(as.data.frame(unclass(c12)), as.data.frame(unclass(b12)))
  out <- capture.output(print(c12))
  expect_match(out[1], "^Combination BOIN12 rank-based desirability scores")
  expect_true(any(grepl("E: the combination is eliminated", out, fixed = TRUE)))
  # The lowest combination's own cut-off gets its own column: 3 DLTs in 3 patients give
  # P(p > 0.3) = 1 - 0.3^4 = 0.9919, above 0.95 but not above 0.995.
  own <- decision_table(comb_boin12_design(0.3, 0.2, 2, 3, 10, cutoff_tox_lowest = 0.995),
                        n_max = 3)
  three <- own$n_pts == 3
  expect_false(any(own$too_toxic_lowest))
  expect_identical(own$too_toxic[three], own$n_tox[three] == 3)
  expect_false("too_toxic_lowest" %in% names(c12))
})

test_that("the time-to-event BOIN-ET designs tabulate their rules by follow-up", {
  d <- tite_boin_et_design(0.3, 0.6, 10, tox_window = 30, eff_window = 60, accrual_rate = 0.2)
  tab <- decision_table(d, n_max = 6, followup_total = c(0, 0.5, 1.5))
  expect_s3_class(tab, "et_tite_table")
  # Without pending patients the zones are BOIN-ET's count boundaries.
  et <- decision_table(boin_et_design(0.3, 0.6, 10), n_max = 6)
  done <- tab[tab$n_pending == 0, ]
  last_with <- function(v) vapply(1:6, function(n) max(c(-1L, done$n_events[done$n_pts == n &
                                                                                v])), 0L)
  first_with <- function(v) vapply(1:6, function(n) min(c(99L, done$n_events[done$n_pts == n &
                                                                              v])), 0L)
  expect_identical(last_with(done$tox_zone == "escalate"), et$escalate_if_tox_le)
  expect_identical(first_with(done$tox_zone == "de-escalate"),
                   ifelse(is.na(et$deescalate_if_tox_ge), 99L, et$deescalate_if_tox_ge))
  expect_identical(last_with(done$eff_zone == "low"), et$escalate_if_resp_le)
  # Pending patients count by their follow-up: 1 toxicity, 3 of 6 patients pending, followed
  # for 1.5 windows in all, is 1 / 4.5 = 0.22, between lambda_1 = 0.14 and lambda_2 = 0.36;
  # with 3 pending of 3 and no follow-up nothing is known.
  row <- function(n, x, c, S) tab[tab$n_pts == n & tab$n_events == x & tab$n_pending == c &
                                    tab$followup_total == S, ]
  expect_equal(row(6, 1, 3, 1.5)$estimate, 1 / 4.5)
  expect_identical(row(6, 1, 3, 1.5)$tox_zone, "interval")
  expect_identical(row(6, 1, 3, 1.5)$eff_zone, "low")
  expect_true(is.na(row(3, 0, 3, 0)$tox_zone))
  expect_false(any(tab$followup_total >= pmax(tab$n_pending, 0.5) & tab$n_pending > 0))
  expect_identical(row(3, 3, 0, 0)$too_toxic, TRUE)
  out <- capture.output(print(tab))
  expect_match(out[1], "^TITE-BOIN-ET rules at the current dose")
  # 1 toxicity, 1 of 3 pending: 1 / 2 = 0.5 without follow-up, 1 / 2.5 = 0.4 with half a window.
  expect_true(any(grepl("^ 3 1 1 +D/H +D/L +-$", out)))
  # BF-BOIN-ET decides on toxicity alone and stays with 1 toxicity in 3 patients.
  b <- bf_boin_et_design(0.3, 0.6, 10, tox_window = 30, eff_window = 60, accrual_rate = 0.3)
  bt <- decision_table(b, n_max = 4, followup_total = c(0, 1))
  dec <- function(n, x, c, S) bt$decision[bt$n_pts == n & bt$n_events == x &
                                            bt$n_pending == c & bt$followup_total == S]
  expect_identical(c(dec(3, 1, 0, 0), dec(4, 2, 0, 0), dec(3, 0, 0, 0), dec(2, 0, 2, 0),
                     dec(4, 1, 2, 1)), c("stay", "de-escalate", "escalate", "stay", "stay"))
  expect_output(print(bt), "not with 1 of 3")
  errs <- list(
    list(quote(decision_table(d, followup_total = c(0, -1))),
         "`followup_total` must be a vector of non-negative numbers (total follow-up in windows), not a double vector of length 2."),
    list(quote(decision_table(b, n_max = 0)),
         "`n_max` must be a single whole number from 1 to 100, not 0."),
    list(quote(decision_table(d, nmax = 1)), "Unknown argument `nmax`")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, class = "dw_error")
})

test_that("misspelt and unknown arguments are errors that name them", {
  d <- boin_design(0.3, 10)
  errs <- list(
    list(quote(simulate_oc(d, true_tox = c(0.1, 0.3), sed = 3)),
         "Unknown argument `sed` in simulate_oc(); check the spelling. Its arguments are `design`, `true_tox`, `n_sims`, `seed`, `progress`, `keep_trials`."),
    list(quote(select_mtd(d, c(3, 3), c(0, 1), 5)),
         "select_mtd() got 1 unnamed argument more than it takes."),
    list(quote(next_dose(d, 1, c(3, 0), c(0, 0), curent = 2)), "Unknown argument `curent`"),
    list(quote(decision_table(d, nmax = 3)), "Unknown argument `nmax` in decision_table()"),
    list(quote(select_obd(boin12_design(0.35, 0.25, 10), c(3, 0), c(0, 0), c(1, 0), c(0, 0),
                          metod = "mean", x = 1)),
         "Unknown arguments `metod`, `x` in select_obd()")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, class = "dw_error")
})

test_that("a design without a method is named by its class", {
  errs <- list(
    list(quote(select_mtd(boin12_design(0.35, 0.25, 10), 1)),
         "`design` is a boin12_design, which has no MTD selection; use select_obd()."),
    list(quote(select_obd(boin_design(0.3, 10))),
         "`design` is a boin_design, which has no OBD selection; use select_mtd()."),
    list(quote(decision_table(tite_boin12_design(0.35, 0.25, 10, tox_window = 1,
                                                 eff_window = 1, accrual_rate = 1))),
         "`design` is a tite_boin12_design, which has no decision table."),
    list(quote(replay_trial(boin_design(0.3, 10))),
         "`design` is a boin_design, which has no trial replay."),
    list(quote(next_dose(unclass(boin_design(0.3, 10)))),
         "`design` must be a design object of this package, such as one from boin_design(), not a list of length 20."),
    list(quote(select_mtd(structure(list(), class = "foo"))), "not an object of class foo.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, class = "dw_error")
})

test_that("settings that contradict each other are refused, naming the setting the user gave", {
  errs <- list(
    list(quote(boin_design(0.99, 10)),
         "`target` must be below 0.714 when `p_tox` is left at its default 1.4 * target"),
    list(quote(boin_boundaries(0.8)), "`target` must be below 0.714 when `p_tox`"),
    list(quote(gboin_design(0.75, c(0, 1), 10)), "`target` must be below 0.714"),
    list(quote(uboin_design(0.75, 0.2, 10)), "`target` must be below 0.714"),
    list(quote(boin12_design(0.75, 0.2, 10)), "`target` must be below 0.714"),
    list(quote(comb_boin_design(0.75, 2, 2, 10)), "`target` must be below 0.714"),
    list(quote(waterfall_design(0.75, 2, 2, 10)), "`target` must be below 0.714"),
    list(quote(iboin_design(0.75, c(0.5, 0.75, 0.9), 1, 10)), "`target` must be below 0.714"),
    list(quote(backfill_design(0.75, 10, dlt_window = 1, accrual_rate = 1)),
         "`target` must be below 0.714"),
    list(quote(tite_boin_design(0.75, 10, dlt_window = 1, accrual_rate = 1)),
         "`target` must be below 0.714"),
    list(quote(boin_et_design(0.8, 0.6, 10)),
         "`target_tox` must be below 0.714 when `tox_upper` is left at its default 1.4 * target_tox"),
    list(quote(boin_et_design(0.3, 0.6, 10, tox_low = 0.5)),
         "`tox_low` must be below `tox_high`, which defaults to `tox_upper` (0.42), not 0.5; give `tox_high` too."),
    list(quote(boin_et_design(0.3, 0.6, 10, eff_low = 0.7)),
         "`eff_low` must be below `eff_high`, which defaults to `target_eff` (0.6), not 0.7; give `eff_high` too."),
    list(quote(boin_design(0.3, 10, min_n_mtd = 31)),
         "`min_n_mtd` must be at most the design's sample size of 30 patients (no dose could ever be selected), not 31."),
    list(quote(boin_design(0.3, 10, max_n = 12, min_n_mtd = 13)),
         "`min_n_mtd` must be at most the design's sample size of 12 patients"),
    list(quote(gboin_design(0.2, c(0, 1), 2, min_n_mtd = 7)),
         "`min_n_mtd` must be at most the design's sample size of 6 patients"),
    list(quote(iboin_design(0.3, c(0.15, 0.3, 0.45), 1, 2, min_n_mtd = 7)),
         "`min_n_mtd` must be at most the design's sample size of 6 patients"),
    list(quote(boin_design(0.3, 10, start_dose = 3, titration = TRUE, titration_max_dose = 2)),
         "`titration_max_dose` must be at least `start_dose` (3): titration climbs from the start dose, not 2."),
    list(quote(simulate_oc(boin_design(0.3, 10, titration = TRUE, titration_max_dose = 5),
                           c(0.1, 0.2, 0.3), n_sims = 1)),
         "`titration_max_dose` of the design (5) must be one of the 3 doses of `true_tox`."),
    list(quote(gboin_design(0.2, c(1, 0.5, 0), 10)),
         "`grade_weights[2]` must be at least `grade_weights[1]` (1): a higher grade cannot be less severe than a lower one, not 0.5."),
    list(quote(uboin_design(0.3, 0.25, 10, n_stage1 = 12, n_cap = 12)),
         "`n_stage1` must be below `n_cap` (12): the trial stops once a dose has `n_cap` patients, so stage 2 would never start; not 12."),
    list(quote(uboin_design(0.3, 0.25, 2)),
         "`n_stage1` must be at most the design's sample size of 6 patients (`n_cohorts` times `cohort_size`), or stage 2 never starts; not 9 (the default)."),
    list(quote(uboin_design(0.3, 0.25, 10, utility = c(0, 0, 0, 0))),
         "`utility` must give some outcome a positive score, not 0 to all four"),
    list(quote(next_dose(waterfall_design(0.3, 2, 3, 4), c(1, 2), matrix(3, 2, 3),
                         matrix(0, 2, 3), subtrial = 1)),
         "`current` (1, 2) must lie on the path of subtrial 1"),
    list(quote(next_dose(gboin_design(0.2, c(0, 1), 10), 2, rbind(c(3, 0), c(0, 0)))),
         "`n_grade` must count at least one patient at the current dose 2, not 0."),
    list(quote(next_dose(uboin_design(0.3, 0.25, 10), 1, matrix(1, 2, 4),
                         eliminated = c(TRUE, NA))), "`eliminated` must be a logical vector of length 2"),
    list(quote(select_mtd(boin_design(0.3, 10), c(3, 1.5), c(0, 0))),
         "`n_pts[2]` must be a whole number of at least 0, not 1.5."),
    list(quote(boin_design(0.3, 10, max_n = 2)),
         "`max_n` must be at least `cohort_size` (3): a cap below one cohort ends the trial inside its first cohort, not 2."),
    list(quote(tite_boin_design(0.3, 4, dlt_window = 1, accrual_rate = 1, min_completed = 13)),
         "`min_completed` must be at most the design's sample size of 12 patients (escalation would never be possible), not 13."),
    list(quote(tite_boin_design(0.3, 4, dlt_window = 1, accrual_rate = 1, max_n = 9,
                                min_completed = 10)),
         "`min_completed` must be at most the design's sample size of 9 patients"),
    list(quote(backfill_design(0.3, 4, dlt_window = 1, accrual_rate = 1, bf_cap = 6,
                               min_completed = 19)),
         "`min_completed` must be at most the design's sample size plus `bf_cap`, 18 patients (escalation would never be possible), not 19."),
    list(quote(boin_et_design(0.3, 0.6, 10, n_stop = 3)),
         "`n_stop` must be larger than `cohort_size` (3): the trial stops as soon as a dose has `n_stop` patients, so it would end after its first cohort; not 3."),
    list(quote(tite_boin_et_design(0.3, 0.6, 10, cohort_size = 4, n_stop = 2, tox_window = 1,
                                   accrual_rate = 1)),
         "`n_stop` must be larger than `cohort_size` (4)"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 10, n_stop = 3)),
         "`n_stop` must be larger than `cohort_size` (3)"),
    list(quote(gboin_et_design(0.3, 0.5, c(0, 1), c(0, 1), 4, min_n_obd = 13)),
         "`min_n_obd` must be at most the design's sample size of 12 patients (no dose could ever be selected), not 13."),
    list(quote(bf_boin_et_design(0.3, 0.6, 10, tox_window = 1, accrual_rate = 1, score_none = 0,
                                 score_eff_only = 0, score_both = 0)),
         "`score_none`, `score_tox_only`, `score_eff_only` and `score_both` must give some outcome a positive score, not 0 to all four")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, class = "dw_error")
})

test_that("next-dose answers print for a protocol file", {
  r <- next_dose(boin_et_design(0.3, 0.6, 10), 2, c(3, 3, 0), c(0, 0, 0), c(0, 1, 0))
  out <- capture.output(print(r))
  expect_identical(out[1], "BOIN-ET decision after the cohort at dose 2: ESCALATE (next cohort at dose 3)")
  expect_match(out[2], "^Reason: toxicity rate 0, response rate 0.333 at dose 2")
  expect_true(any(grepl("^ dose n_pts n_tox n_resp", out)))
})
