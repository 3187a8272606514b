# BOIN: engine against the reference model, selections, call frame and the R API.

boin_cfg <- function(true_tox, ..., target = 0.3, n_cohorts = 10, cohort_size = 3) {
  d <- boin_design(target, n_cohorts = n_cohorts, cohort_size = cohort_size, ...)
  a <- Dosewright:::boin_native_args(d, length(true_tox))
  c(list(true_tox = true_tox, cohort_sizes = rep(as.integer(cohort_size), n_cohorts)), a)
}

native_boin <- function(n_sims, cfg) {
  Dosewright:::boin_simulate_cpp(
    n_sims, cfg$true_tox, cfg$cohort_sizes, cfg$start_dose, cfg$n_earlystop,
    cfg$earlystop_regardless, cfg$titration, cfg$titration_max_dose, cfg$extrasafe, cfg$target,
    cfg$cutoff_eli, cfg$offset, cfg$b_e, cfg$b_d, cfg$b_elim, cfg$max_n)
}

boin_configs <- list(
  plain = boin_cfg(c(0.05, 0.12, 0.3, 0.45, 0.6)),
  start_high = boin_cfg(c(0.1, 0.2, 0.35, 0.5), start_dose = 3),
  titration_dlt = boin_cfg(c(0.3, 0.5, 0.6, 0.7), titration = TRUE),
  titration_no_dlt = boin_cfg(c(0, 0, 0.02, 0.3, 0.5), titration = TRUE),
  titration_max_2 = boin_cfg(c(0.01, 0.02, 0.3, 0.5), titration = TRUE, titration_max_dose = 2),
  titration_size_1 = boin_cfg(c(0.2, 0.4, 0.5), titration = TRUE, cohort_size = 1,
                              n_cohorts = 12),
  extrasafe = boin_cfg(c(0.4, 0.5, 0.6), extrasafe = TRUE, offset = 0.1),
  earlystop_boin = boin_cfg(c(0.02, 0.25, 0.5, 0.7), n_earlystop = 6),
  earlystop_regardless = boin_cfg(c(0.1, 0.3, 0.5), n_earlystop = 6,
                                  earlystop_regardless = TRUE),
  # A cap inside the first cohort: no design has one, but the engine must still cut it.
  cap_first = utils::modifyList(boin_cfg(c(0.1, 0.3, 0.5)), list(max_n = 2L)),
  cap_last = boin_cfg(c(0.1, 0.3, 0.5), max_n = 30),
  one_dose = boin_cfg(0.35),
  all_safe = boin_cfg(c(0, 0, 0), n_earlystop = 9)
)

test_that("the BOIN engine follows the trial rules draw for draw", {
  for (nm in names(boin_configs)) {
    cfg <- boin_configs[[nm]]
    set.seed(101)
    got <- native_boin(150L, cfg)
    after_native <- runif(1)
    set.seed(101)
    want <- ref_boin_simulate(150L, cfg)
    after_model <- runif(1)
    for (key in names(want)) expect_identical(got[[key]], want[[key]], label = paste(nm, key))
    # The same number of uniforms was consumed.
    expect_identical(after_native, after_model, label = nm)
  }
})

test_that("result shapes, empty runs and the rules' corner cases", {
  r <- native_boin(0L, boin_configs$plain)
  expect_identical(dim(r$n_pts), c(0L, 5L))
  expect_identical(dim(r$eliminated), c(0L, 5L))
  expect_identical(r$stop_code, integer(0))
  expect_named(r, c("n_pts", "n_tox", "eliminated", "cohorts_used", "stop_code"))

  # A certainly toxic lowest dose eliminates every dose in the first cohort.
  r <- native_boin(5L, boin_cfg(c(1, 0.5, 0.6)))
  expect_true(all(r$eliminated))
  expect_true(all(r$stop_code == 0L & r$cohorts_used == 1L))

  # No toxicity: climb one dose per cohort, stop by BOIN's rule at the top with 9 patients.
  r <- native_boin(5L, boin_configs$all_safe)
  expect_true(all(r$n_pts[, 3] == 9L & r$n_pts[, 1] == 3L & r$stop_code == 2L))
  expect_false(any(r$eliminated))

  # A cap below the first cohort: only max_n patients count, stop code 3 after one cohort.
  r <- native_boin(5L, boin_configs$cap_first)
  expect_true(all(rowSums(r$n_pts) == 2L & r$stop_code == 3L & r$cohorts_used == 1L))

  # Titration to dose 2 without DLT: doses 1 and 2 get one patient, the first cohort goes to 3.
  r <- native_boin(1L, boin_cfg(c(0, 0, 0, 0), titration = TRUE, titration_max_dose = 2,
                                n_cohorts = 1))
  expect_identical(as.vector(r$n_pts), c(1L, 1L, 3L, 0L))
})

test_that("MTD selection matches the rule on simulated and hand-made trials", {
  set.seed(7)
  sims <- native_boin(300L, boin_cfg(c(0.1, 0.25, 0.35, 0.5, 0.6), n_cohorts = 8))
  settings <- list(
    list(extrasafe = FALSE, bound = FALSE, min_n = 0L),
    list(extrasafe = TRUE, bound = FALSE, min_n = 0L),
    list(extrasafe = FALSE, bound = TRUE, min_n = 6L)
  )
  for (s in settings) {
    got <- Dosewright:::boin_select_mtd_cpp(sims$n_pts, sims$n_tox, 0.3, 0.95, s$extrasafe,
                                            0.05, s$bound, 0.3585, s$min_n)
    want <- lapply(seq_len(nrow(sims$n_pts)), function(i) {
      ref_select_mtd(sims$n_pts[i, ], sims$n_tox[i, ], 0.3, 0.95, s$extrasafe, 0.05, s$bound,
                     0.3585, s$min_n)
    })
    expect_identical(got$mtd, vapply(want, `[[`, 1L, "mtd"))
    expect_identical(got$reason, vapply(want, `[[`, 1L, "reason"))
  }
  cases <- list(
    # n, y, extrasafe, bound, min_n, expected mtd, reason
    list(c(0, 0, 0), c(0, 0, 0), FALSE, FALSE, 0, NA, 2L),
    list(c(3, 3, 0), c(3, 0, 0), FALSE, FALSE, 0, NA, 1L),
    list(c(6, 3), c(3, 0), TRUE, FALSE, 0, NA, 1L),      # only the extra safety rule fires
    list(c(6, 6, 0), c(1, 1, 0), FALSE, FALSE, 0, 2L, 0L), # equal estimates: higher dose
    list(c(6, 6), c(0, 3), FALSE, FALSE, 0, 2L, 0L),
    list(c(6, 6), c(0, 3), FALSE, TRUE, 0, 1L, 0L),     # dose 2's estimate above lambda_d
    list(c(6, 6), c(3, 3), FALSE, TRUE, 0, NA, 3L),
    list(c(3, 3), c(0, 1), FALSE, FALSE, 6, NA, 2L)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    got <- Dosewright:::boin_select_mtd_cpp(matrix(as.integer(cs[[1]]), 1),
                                            matrix(as.integer(cs[[2]]), 1), 0.3, 0.95, cs[[3]],
                                            0.3, cs[[4]], 0.3585, as.integer(cs[[5]]))
    expect_identical(got$mtd, as.integer(cs[[6]]), label = paste("case", k))
    expect_identical(got$reason, cs[[7]], label = paste("case", k))
  }
})

test_that("isotonic estimates pool violators with inverse-variance weights", {
  set.seed(3)
  sims <- native_boin(100L, boin_cfg(c(0.15, 0.2, 0.3, 0.4)))
  inc <- !sims$eliminated
  got <- Dosewright:::boin_isotonic_cpp(sims$n_pts, sims$n_tox, inc)
  for (i in seq_len(nrow(got))) {
    q <- which(inc[i, ] & sims$n_pts[i, ] > 0)
    n <- sims$n_pts[i, q]
    y <- sims$n_tox[i, q]
    want <- rep(NA_real_, ncol(got))
    if (length(q)) {
      w <- 1 / (((y + 0.05) * (n - y + 0.05)) / ((n + 0.1)^2 * (n + 0.1 + 1)))
      want[q] <- ref_pava((y + 0.05) / (n + 0.1), w)
    }
    expect_identical(got[i, ], want)
    expect_false(is.unsorted(got[i, q]))
  }
  none <- Dosewright:::boin_isotonic_cpp(sims$n_pts, sims$n_tox, inc & FALSE)
  expect_true(all(is.na(none)))
})

test_that("the call frame converts and rejects arguments without touching the stream", {
  cfg <- boin_configs$plain
  set.seed(1)
  before <- .Random.seed
  expect_error(Dosewright:::boin_simulate_cpp(
    c(1L, 2L), cfg$true_tox, cfg$cohort_sizes, 1L, 100L, FALSE, FALSE, 0L, FALSE, 0.3, 0.95,
    0.05, cfg$b_e, cfg$b_d, cfg$b_elim, 30L), "Expecting a single value: [extent=2].",
    fixed = TRUE)
  expect_identical(.Random.seed, before)
  expect_error(Dosewright:::boin_select_mtd_cpp(1:3, matrix(0L, 1, 3), 0.3, 0.95, FALSE, 0.05,
                                                FALSE, 0.36, 0L), "Not a matrix.", fixed = TRUE)
  expect_identical(.Random.seed, before)
  # Integers are accepted where doubles are expected.
  set.seed(5)
  a <- Dosewright:::boin_simulate_cpp(3L, c(0L, 1L), 3L, 1L, 100L, FALSE, FALSE, 0L, FALSE,
                                      0.3, 0.95, 0.05, 0L, 1L, 3L, 30L)
  expect_identical(a$n_pts, matrix(c(3L, 3L, 3L, 0L, 0L, 0L), 3))
  expect_identical(a$stop_code, rep(4L, 3))
  # Exactly the registered routines are visible, and none by symbol lookup.
  routines <- getDLLRegisteredRoutines("Dosewright")$.Call
  expect_true(all(grepl("^_Dosewright_.*_cpp$", names(routines))))
  expect_error(.Call("boin_simulate_cpp", PACKAGE = "Dosewright"))
})

test_that("simulations are reproducible and the seed argument leaves the stream alone", {
  d <- boin_design(0.3, n_cohorts = 6)
  p <- c(0.1, 0.25, 0.4)
  set.seed(11)
  a <- simulate_oc(d, p, n_sims = 50, progress = FALSE, keep_trials = TRUE)
  set.seed(11)
  b <- simulate_oc(d, p, n_sims = 50, progress = FALSE, keep_trials = TRUE)
  expect_identical(a$trials, b$trials)
  c2 <- simulate_oc(d, p, n_sims = 50, progress = FALSE, keep_trials = TRUE)
  expect_false(identical(b$trials, c2$trials))

  set.seed(99)
  before <- .Random.seed
  s1 <- simulate_oc(d, p, n_sims = 50, seed = 4, progress = FALSE, keep_trials = TRUE)
  expect_identical(.Random.seed, before)
  s2 <- simulate_oc(d, p, n_sims = 50, seed = 4, progress = FALSE, keep_trials = TRUE)
  expect_identical(s1$trials, s2$trials)

  # Chunked runs continue one stream: the same trials as one native call.
  set.seed(21)
  big <- simulate_oc(d, p, n_sims = 2500, progress = FALSE, keep_trials = TRUE)
  set.seed(21)
  one <- native_boin(2500L, boin_cfg(p, n_cohorts = 6))
  expect_identical(big$trials$n_pts, one$n_pts)
  expect_identical(big$trials$stop_code, one$stop_code)
})

test_that("BOIN boundaries and the decision table are the published ones", {
  b <- boin_boundaries(0.3)
  expect_equal(unname(round(b, 3)), c(0.236, 0.359))
  expect_equal(unname(round(boin_boundaries(0.25), 3)), c(0.197, 0.298))
  d <- boin_design(0.3, n_cohorts = 10)
  tab <- d$tables
  expect_identical(tab$b_e[c(3, 6, 9, 12)], c(0L, 1L, 2L, 2L))
  expect_identical(tab$b_d[c(3, 6, 9, 12)], c(2L, 3L, 4L, 5L))
  expect_identical(tab$b_elim[c(1, 2, 3, 6, 9, 12)], c(0L, 0L, 3L, 4L, 5L, 7L))
  # Elimination exactly where the posterior probability first exceeds the cut-off.
  for (n in 3:30) {
    post <- 1 - pbeta(0.3, 0:n + 1, n - 0:n + 1)
    expect_identical(tab$b_elim[n], as.integer(which(post > 0.95)[1] - 1))
  }
  expect_snapshot(print(d))
})

test_that("the R API validates every argument with a clear message", {
  d <- boin_design(0.3, n_cohorts = 10)
  errs <- list(
    list(quote(boin_design(1.2, 10)), "`target` must be a single number strictly between 0 and 1, not 1.2."),
    list(quote(boin_design(c(0.2, 0.3), 10)), "`target` must be a single number strictly between 0 and 1, not a double vector of length 2."),
    list(quote(boin_design(0.3, 0)), "`n_cohorts` must be a single whole number from 1 to 10000, not 0."),
    list(quote(boin_design(0.3, 10, cohort_size = 2.5)), "`cohort_size` must be a single whole number from 1 to 1000, not 2.5."),
    list(quote(boin_design(0.3, 10, p_saf = 0.4)), "`p_saf` must be a single number strictly between 0 and 0.3, not 0.4."),
    list(quote(boin_design(0.3, 10, p_tox = 0.2)), "`p_tox` must be a single number strictly between 0.3 and 1, not 0.2."),
    list(quote(boin_design(0.3, 10, extrasafe = NA)), "`extrasafe` must be TRUE or FALSE, not NA."),
    list(quote(boin_design(0.3, 10, cutoff_eli = 1)), "`cutoff_eli` must be a single number strictly between 0 and 1, not 1."),
    list(quote(boin_design(0.05, 10, cutoff_eli = 0.5)), "`cutoff_eli` must be high enough"),
    list(quote(boin_design(0.3, 5000, cohort_size = 3)), "`n_cohorts` times `cohort_size` must be at most 10000 patients, not 15000."),
    list(quote(boin_design(0.3, 10, max_n = 0)), "`max_n` must be a single whole number of at least 1, not 0."),
    list(quote(simulate_oc(d, c(0.1, 1.2))), "`true_tox[2]` must be a probability in [0, 1], not 1.2"),
    list(quote(simulate_oc(d, c(0.1, 0.2), n_sims = -1)), "`n_sims` must be a single whole number from 1 to 2147483647, not -1."),
    list(quote(simulate_oc(d, c(0.1, 0.2), n_sims = 0)), "`n_sims` must be a single whole number from 1 to 2147483647, not 0."),
    list(quote(simulate_oc(d, c(0.1, 0.2), keep_trials = NA)), "`keep_trials` must be TRUE or FALSE, not NA."),
    list(quote(simulate_oc(d, c(0.1, 0.2), seed = "a")), "`seed` must be a single whole number"),
    list(quote(simulate_oc(boin_design(0.3, 10, start_dose = 4), c(0.1, 0.2))), "`start_dose` of the design (4) must be one of the 2 doses"),
    list(quote(simulate_oc(list(), 0.1)), "`design` must be a design object"),
    list(quote(select_mtd(d, c(3, 3), c(1, 4))), "`n_tox` must not exceed `n_pts` at any dose, but dose 2 has 4 events among 3 patients."),
    list(quote(select_mtd(d, c(3, 3), c(1, 1, 0))), "`n_tox` must be of length 2 (one value per dose), not a double vector of length 3."),
    list(quote(next_dose(d, 3, c(3, 3), c(0, 0))), "`current` must be a single whole number from 1 to 2, not 3."),
    list(quote(next_dose(d, 2, c(3, 0), c(0, 0))), "`n_pts` must count at least one patient at the current dose 2, not 0.")
  )
  for (e in errs) expect_error(eval(e[[1]]), e[[2]], fixed = TRUE, class = "dw_error")
})

test_that("next_dose applies the decision rules of a running trial", {
  d <- boin_design(0.3, n_cohorts = 10, extrasafe = TRUE)
  de <- boin_design(0.3, n_cohorts = 10, n_earlystop = 9)
  dr <- boin_design(0.3, n_cohorts = 10, n_earlystop = 6, earlystop_regardless = TRUE)
  cases <- list(
    # design, current, n, y, decision, next dose
    list(d, 1, c(3, 0, 0), c(0, 0, 0), "escalate", 2L),
    list(d, 2, c(3, 3, 0), c(0, 1, 0), "stay", 2L),
    list(d, 2, c(3, 3, 0), c(0, 2, 0), "de-escalate", 1L),
    list(d, 2, c(3, 3, 0), c(0, 3, 0), "de-escalate", 1L),   # dose 2 eliminated
    list(d, 1, c(3, 0, 0), c(3, 0, 0), "stop", NA),          # lowest dose eliminated
    list(d, 1, c(3, 0, 0), c(2, 0, 0), "stop", NA),          # extra safety rule
    list(d, 3, c(3, 3, 3), c(0, 0, 0), "stay", 3L),          # highest dose
    list(d, 1, c(6, 3, 0), c(1, 3, 0), "stay", 1L),          # dose 2 eliminated above
    list(de, 2, c(3, 9, 0), c(0, 2, 0), "escalate", 3L),     # 9 reached, but would move
    list(de, 2, c(3, 9, 0), c(0, 3, 0), "stop", NA),         # 9 reached and would stay
    list(de, 1, c(9, 0, 0), c(4, 0, 0), "stop", NA),         # cannot de-escalate from dose 1
    list(dr, 2, c(3, 6, 0), c(0, 5, 0), "stop", NA),         # eliminated, but 6 reached
    list(dr, 2, c(3, 3, 0), c(0, 3, 0), "de-escalate", 1L)   # eliminated before 6
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    r <- next_dose(cs[[1]], cs[[2]], cs[[3]], cs[[4]])
    expect_identical(r$decision, cs[[5]], label = paste("case", k))
    expect_identical(r$next_dose, as.integer(cs[[6]]), label = paste("case", k))
  }
  expect_output(print(next_dose(d, 1, c(3, 0), c(0, 0))), "ESCALATE to dose 2")
})

test_that("next_dose gives the design's rule beyond the planned sample size", {
  d <- boin_design(0.3, n_cohorts = 10)
  # 12 DLTs in 36 patients (0.333) is inside (0.236, 0.359): stay. The last planned entry
  # (30 patients: de-escalate from 11 DLTs) must not decide it.
  r <- next_dose(d, 2, c(3, 36, 0), c(0, 12, 0))
  expect_identical(r$decision, "stay")
  expect_identical(unname(r$boundaries[1:2]), c(8L, 13L))
  # Counts beyond the plan decide as a design planned for that many patients.
  big <- boin_design(0.3, n_cohorts = 30)
  for (n in c(31, 34, 45, 90)) {
    for (y in seq(0, n, by = 3)) {
      a <- next_dose(d, 2, c(3, n, 0), c(0, y, 0))
      b <- next_dose(big, 2, c(3, n, 0), c(0, y, 0))
      expect_identical(a[c("decision", "next_dose", "boundaries", "eliminated")],
                       b[c("decision", "next_dose", "boundaries", "eliminated")])
      expect_identical(unname(a$boundaries[1:2]),
                       c(as.integer(floor(n * d$lambda_e)), as.integer(ceiling(n * d$lambda_d))))
    }
  }
})

test_that("select_mtd and the operating characteristics summarise correctly", {
  d <- boin_design(0.3, n_cohorts = 10)
  s <- select_mtd(d, c(3, 6, 12, 9, 0), c(0, 1, 3, 5, 0))
  expect_identical(s$mtd, 3L)
  expect_true(s$table$eliminated[5] == s$table$eliminated[4])
  expect_false(is.unsorted(s$table$estimate[1:3]))
  expect_output(print(s), "Selected MTD: dose 3")

  oc <- simulate_oc(d, c(0.05, 0.1, 0.3, 0.5), n_sims = 400, seed = 8, progress = FALSE,
                    keep_trials = TRUE)
  tr <- oc$trials
  expect_equal(oc$doses$selected_pct, vapply(1:4, function(j) 100 * mean(tr$mtd %in% j), 0))
  expect_equal(sum(oc$doses$selected_pct) + sum(oc$no_selection$pct), 100)
  expect_equal(sum(oc$stopping$pct), 100)
  expect_equal(oc$doses$Patients_mean, unname(colMeans(tr$n_pts)))
  expect_equal(oc$overall$mean[1], mean(rowSums(tr$n_pts)))
  p <- mean(tr$mtd %in% 3)
  expect_equal(oc$doses$selected_se[3], 100 * sqrt(p * (1 - p) / 400))
  df <- as.data.frame(oc)
  expect_identical(df$estimate[df$quantity == "selected_pct"], oc$doses$selected_pct)
  expect_s3_class(summary(oc), "summary.dw_oc")
  expect_output(print(oc), "MTD selected %")
  f <- tempfile(fileext = ".png")
  grDevices::png(f)
  plot(oc)
  grDevices::dev.off()
  expect_gt(file.size(f), 0)
})

test_that("MTD selection by estimate agrees with BOIN's on whole counts", {
  set.seed(12)
  sims <- native_boin(300L, boin_cfg(c(0.1, 0.2, 0.3, 0.45), n_cohorts = 8))
  n <- sims$n_pts
  y <- sims$n_tox
  elim <- t(vapply(seq_len(nrow(n)), function(i) {
    post <- 1 - pbeta(0.3, y[i, ] + 1, n[i, ] - y[i, ] + 1)
    first <- which(n[i, ] >= 3 & post > 0.95)
    seq_len(ncol(n)) >= if (length(first)) first[1] else Inf
  }, logical(ncol(n))))
  for (min_n in c(0L, 6L)) {
    got <- Dosewright:::select_mtd_estimate_cpp(elim, n, y + 0, n + 0, 0.3, min_n)
    want <- Dosewright:::boin_select_mtd_cpp(n, y, 0.3, 0.95, FALSE, 0.05, FALSE, 1, min_n)
    expect_identical(got, want)
  }
  one <- function(el, n, y, m, min_n = 0L) {
    Dosewright:::select_mtd_estimate_cpp(matrix(el, 1), matrix(as.integer(n), 1),
                                         matrix(y, 1), matrix(m, 1), 0.3, min_n)
  }
  expect_identical(one(c(TRUE, FALSE), c(3, 6), c(0, 1), c(3, 6)),
                   list(mtd = NA_integer_, reason = 1L))
  expect_identical(one(c(NA, FALSE), c(3, 0), c(2.5, 0), c(3, 0)),
                   list(mtd = 1L, reason = 0L))     # NA is not eliminated; untried dose skipped
  expect_identical(one(c(FALSE, FALSE), c(0, 0), c(0, 0), c(0, 0)),
                   list(mtd = NA_integer_, reason = 2L))
  expect_identical(one(c(FALSE, FALSE), c(3, 3), c(0.4, 1.2), c(3, 3), 4L),
                   list(mtd = NA_integer_, reason = 2L))
  # Real-valued scores: the rate uses y and m, qualification uses n.
  expect_identical(one(c(FALSE, FALSE), c(3, 3), c(0.5, 1.0), c(3, 3))$mtd, 2L)
})
