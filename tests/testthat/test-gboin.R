# gBOIN: the native simulation against the reference model, its reduction to BOIN, the design's
# tables, MTD selection and the R API's checks.

gboin_exceed <- function(p) Dosewright:::gboin_exceedance(p)

gboin_p_moderate <- rbind(c(0.80, 0.15, 0.04, 0.01), c(0.65, 0.25, 0.07, 0.03),
                          c(0.50, 0.30, 0.13, 0.07), c(0.35, 0.30, 0.20, 0.15))
gboin_p_toxic <- rbind(c(0.30, 0.20, 0.20, 0.30), c(0.20, 0.20, 0.20, 0.40),
                       c(0.10, 0.20, 0.30, 0.40), c(0.00, 0.10, 0.30, 0.60))
gboin_p_zero_first <- rbind(c(1, 0, 0, 0), c(0.60, 0.25, 0.10, 0.05),
                            c(0.40, 0.30, 0.20, 0.10))

# One configuration of the native routine's arguments; defaults overridden by `...`.
gboin_cfg <- function(...) {
  cfg <- list(p = gboin_p_moderate, w = c(0, 0.5, 1, 1.5), cohorts = rep(3L, 10),
              start = 1L, n_earlystop = 100L, regardless = FALSE, extrasafe = FALSE,
              target = 0.2, cutoff = 0.95, offset = 0.05, by_table = FALSE, max_n = 10000L)
  mod <- list(...)
  cfg[names(mod)] <- mod
  lam <- boin_boundaries(cfg$target)
  cfg$lambda_e <- lam[["lambda_e"]]
  cfg$lambda_d <- lam[["lambda_d"]]
  if (is.null(cfg$b_elim)) {
    cfg$b_elim <- Dosewright:::boin_elimination_counts(cfg$target, cfg$cutoff,
                                                       seq_len(sum(cfg$cohorts)))
  }
  cfg
}

gboin_native <- function(cfg, n_sims) {
  Dosewright:::gboin_simulate_cpp(n_sims, gboin_exceed(cfg$p), cfg$w, cfg$cohorts, cfg$start,
                                  cfg$n_earlystop, cfg$regardless, cfg$extrasafe, cfg$target,
                                  cfg$lambda_e, cfg$lambda_d, cfg$cutoff, cfg$offset,
                                  cfg$by_table, cfg$b_elim, cfg$max_n)
}

gboin_reference <- function(cfg, n_sims) {
  ref_gboin_simulate(n_sims, gboin_exceed(cfg$p), cfg$w, cfg$cohorts, cfg$start,
                     cfg$n_earlystop, cfg$regardless, cfg$extrasafe, cfg$target, cfg$lambda_e,
                     cfg$lambda_d, cfg$cutoff, cfg$offset, cfg$by_table, cfg$b_elim, cfg$max_n)
}

gboin_configs <- list(
  "posterior elimination" = gboin_cfg(),
  "table elimination" = gboin_cfg(by_table = TRUE),
  "toxic, posterior, extra safety" = gboin_cfg(p = gboin_p_toxic, extrasafe = TRUE,
                                               offset = 0.2),
  "toxic, table, extra safety" = gboin_cfg(p = gboin_p_toxic, extrasafe = TRUE, offset = 0.2,
                                           by_table = TRUE),
  "toxic from dose 3" = gboin_cfg(p = gboin_p_toxic, start = 3L, target = 0.3),
  "early stop at 9" = gboin_cfg(n_earlystop = 9L),
  "early stop at 6 regardless" = gboin_cfg(n_earlystop = 6L, regardless = TRUE,
                                           p = gboin_p_toxic[c(1, 1, 2, 3), ]),
  "cap inside a cohort" = gboin_cfg(max_n = 20L),
  "cap below the first cohort" = gboin_cfg(max_n = 2L),
  "cap at the last cohort" = gboin_cfg(max_n = 30L),
  "mixed cohorts from dose 2" = gboin_cfg(cohorts = c(1L, 2L, 3L, 4L, 1L, 2L, 3L, 4L),
                                          start = 2L),
  "dose without toxicity" = gboin_cfg(p = gboin_p_zero_first, w = c(0, 1, 2, 4)),
  "one dose" = gboin_cfg(p = gboin_p_toxic[3, , drop = FALSE], extrasafe = TRUE),
  "three grades, short table" = gboin_cfg(p = rbind(c(0.6, 0.3, 0.1), c(0.5, 0.3, 0.2),
                                                    c(0.3, 0.4, 0.3), c(0.2, 0.3, 0.5)),
                                          w = c(0, 0.5, 1), by_table = TRUE,
                                          b_elim = c(0L, 0L, 2L, 3L))
)

test_that("the native gBOIN simulation matches the reference model trial by trial", {
  for (nm in names(gboin_configs)) {
    cfg <- gboin_configs[[nm]]
    set.seed(20240)
    native <- gboin_native(cfg, 150L)
    after_native <- runif(1)
    set.seed(20240)
    ref <- gboin_reference(cfg, 150L)
    after_ref <- runif(1)
    expect_identical(names(native), c("n_pts", "score_sum", "n_grade", "eliminated",
                                      "cohorts_used", "stop_code"), label = nm)
    for (key in c("n_pts", "n_grade", "eliminated", "cohorts_used", "stop_code")) {
      expect_identical(native[[key]], ref[[key]], label = paste(nm, key))
    }
    expect_equal(native$score_sum, ref$score_sum, tolerance = 1e-12, label = nm)
    expect_identical(after_native, after_ref, label = paste(nm, "uniforms consumed"))
    # Every patient has exactly one grade.
    expect_identical(apply(native$n_grade, c(1, 2), sum), native$n_pts, label = nm)
  }
})

test_that("the reference table reaches every stop code", {
  codes <- unlist(lapply(gboin_configs, function(cfg) {
    set.seed(7)
    gboin_native(cfg, 150L)$stop_code
  }))
  expect_true(all(0:4 %in% codes))
})

test_that("weights (0, 1) give BOIN's trials for the same seed", {
  p_tox <- c(0.05, 0.15, 0.3, 0.45, 0.6)
  scen <- list(low = p_tox, high = c(0.35, 0.5, 0.6, 0.7, 0.8))
  for (sc in names(scen)) {
    for (by_table in c(FALSE, TRUE)) {
      for (es in list(c(100, 0), c(9, 0), c(6, 1))) {
        d <- boin_design(0.3, n_cohorts = 12, cohort_size = 3, n_earlystop = es[1],
                         earlystop_regardless = as.logical(es[2]), extrasafe = TRUE,
                         max_n = 32)
        a <- Dosewright:::boin_native_args(d, 5)
        cohorts <- rep(3L, 12)
        set.seed(99)
        b <- Dosewright:::boin_simulate_cpp(300L, scen[[sc]], cohorts, 1L, a$n_earlystop,
                                            a$earlystop_regardless, FALSE, 0L, TRUE, 0.3, 0.95,
                                            0.05, a$b_e, a$b_d, a$b_elim, a$max_n)
        set.seed(99)
        g <- Dosewright:::gboin_simulate_cpp(300L, rbind(1, scen[[sc]]), c(0, 1), cohorts, 1L,
                                             a$n_earlystop, a$earlystop_regardless, TRUE, 0.3,
                                             d$lambda_e, d$lambda_d, 0.95, 0.05, by_table,
                                             a$b_elim, a$max_n)
        lab <- paste(sc, by_table, es[1])
        expect_identical(g$n_pts, b$n_pts, label = lab)
        expect_identical(g$score_sum, b$n_tox + 0, label = lab)
        expect_identical(g$n_grade[, , 2], b$n_tox, label = lab)
        expect_identical(g$eliminated, b$eliminated, label = lab)
        expect_identical(g$cohorts_used, b$cohorts_used, label = lab)
        expect_identical(g$stop_code, b$stop_code, label = lab)
      }
    }
  }
})

test_that("gBOIN edge cases behave as the rules say", {
  # n_sims = 0: empty results of the right shapes.
  r <- gboin_native(gboin_cfg(), 0L)
  expect_identical(dim(r$n_pts), c(0L, 4L))
  expect_identical(dim(r$n_grade), c(0L, 4L, 4L))
  expect_length(r$stop_code, 0)

  # A dose without toxicity: score 0 and the trial escalates past it after one cohort.
  set.seed(3)
  r <- gboin_native(gboin_cfg(p = gboin_p_zero_first, cohorts = rep(3L, 2)), 50L)
  expect_true(all(r$n_pts[, 1] == 3L & r$n_pts[, 2] == 3L))
  expect_true(all(r$score_sum[, 1] == 0))

  # Weights (0, 0.5, 1): a patient of grade 1 contributes 0.5.
  cfg <- gboin_cfg(p = rbind(c(0, 1, 0), c(0, 1, 0)), w = c(0, 0.5, 1))
  set.seed(4)
  r <- gboin_native(cfg, 20L)
  expect_identical(r$score_sum, r$n_pts * 0.5)

  # Without the table two patients never eliminate; a table entry at n = 2 does.
  worst <- rbind(c(0, 0, 0, 1), c(0, 0, 0, 1))
  post <- gboin_cfg(p = worst, cohorts = rep(2L, 5))
  tab <- gboin_cfg(p = worst, cohorts = rep(2L, 5), by_table = TRUE, b_elim = c(0L, 2L, 3L))
  set.seed(5)
  rp <- gboin_native(post, 5L)
  rt <- gboin_native(tab, 5L)
  expect_true(all(rp$cohorts_used == 2L & rp$stop_code == 0L))
  expect_true(all(rt$cohorts_used == 1L & rt$stop_code == 0L & rt$eliminated))

  # Elimination above the lowest dose moves down one dose, whatever the zone.
  cfg <- gboin_cfg(p = rbind(c(1, 0, 0, 0), c(0, 0, 0, 1)), start = 2L,
                   cohorts = rep(3L, 2), by_table = TRUE)
  set.seed(6)
  r <- gboin_native(cfg, 5L)
  expect_true(all(r$n_pts[, 1] == 3L & r$n_pts[, 2] == 3L & r$eliminated[, 2] &
                    !r$eliminated[, 1]))
})

test_that("gboin_design computes the boundaries and elimination tables", {
  d <- gboin_design(0.25, c(0, 1, 2, 5), n_cohorts = 8, cohort_size = 3)
  lam <- boin_boundaries(0.25)
  expect_equal(c(lambda_e = d$lambda_e, lambda_d = d$lambda_d), lam)
  expect_equal(unname(d$scores), c(0, 0.2, 0.4, 1))
  expect_identical(d$tables$n, 1:24)
  expect_equal(d$tables$escalate, (1:24) * lam[["lambda_e"]])
  # The posterior threshold sits where the tail probability equals the cut-off; the whole-number
  # table is the first count past it.
  k <- 3:24
  s <- d$tables$elim_score[k]
  expect_equal(1 - pbeta(0.25, s + 1, k - s + 1), rep(0.95, length(k)), tolerance = 1e-7)
  expect_identical(d$tables$b_elim[k], as.integer(floor(s) + 1))
  expect_true(all(is.na(d$tables$elim_score[1:2])))
})

test_that("simulate_oc for gBOIN is reproducible and summarises grades and scores", {
  d <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 6)
  oc1 <- simulate_oc(d, gboin_p_moderate, n_sims = 1500, seed = 11, progress = FALSE,
                     keep_trials = TRUE)
  set.seed(11)
  direct <- gboin_native(gboin_cfg(cohorts = rep(3L, 6)), 1500L)
  for (key in names(direct)) expect_identical(oc1$trials[[key]], direct[[key]])
  expect_s3_class(oc1, c("gboin_oc", "dw_oc"))
  expect_equal(oc1$doses$`True score rate`,
               as.vector(gboin_p_moderate %*% c(0, 1 / 3, 2 / 3, 1)))
  expect_equal(oc1$doses$Score_mean, colMeans(direct$score_sum))
  expect_equal(sum(oc1$extra$grades$patients_mean), mean(rowSums(direct$n_pts)))
  expect_equal(rowSums(oc1$extra$grades_by_dose), colMeans(direct$n_pts),
               ignore_attr = TRUE)
  expect_output(print(oc1), "Toxicity grades of the treated patients")
  # Trials stopped by the extra safety rule select no dose.
  ds <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 6, extrasafe = TRUE, offset = 0.3)
  oc2 <- simulate_oc(ds, gboin_p_toxic, n_sims = 300, seed = 2, progress = FALSE,
                     keep_trials = TRUE)
  stopped <- oc2$trials$stop_code %in% c(0L, 1L)
  expect_true(any(oc2$trials$stop_code == 1L))
  expect_true(all(is.na(oc2$trials$mtd[stopped]) & oc2$trials$reason[stopped] == 1L))
})

test_that("simulated trials are selected with the rules re-applied to their final counts", {
  # The shortcut (re-apply only to trials that ended at the cap, all doses for code 1) gives the
  # flags of the full re-application to every trial.
  for (elimination in c("posterior", "table")) {
    d <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 10, extrasafe = TRUE, offset = 0.25,
                      max_n = 16, elimination = elimination)
    set.seed(12)
    tr <- gboin_native(gboin_cfg(p = gboin_p_toxic[c(1, 1, 2, 3), ], extrasafe = TRUE,
                                 offset = 0.25, max_n = 16L, by_table = elimination == "table"),
                       400L)
    expect_true(all(c(1L, 3L) %in% tr$stop_code))
    full <- Dosewright:::gboin_final_eliminated(d, tr$n_pts, tr$score_sum, tr$eliminated)
    expect_identical(Dosewright:::gboin_sim_eliminated(d, tr), full)
    expect_false(identical(full, tr$eliminated))
  }
})

test_that("select_mtd for gBOIN follows the selection rules", {
  d <- gboin_design(0.2, c(0, 0.5, 1, 1.5), n_cohorts = 10)
  cases <- list(
    # Lowest dose eliminated: every patient at the worst grade.
    list(n = rbind(c(0, 0, 0, 3), c(0, 0, 0, 0)), mtd = NA_integer_, reason = 1L),
    # No patient at all.
    list(n = rbind(c(0, 0, 0, 0), c(0, 0, 0, 0)), mtd = NA_integer_, reason = 2L),
    # A single tried dose is selected whatever its rate.
    list(n = rbind(c(6, 0, 0, 0), c(0, 0, 0, 0)), mtd = 1L, reason = 0L),
    # Score rates 2/12 and 3/9 (shrunken 0.169 and 0.335): dose 1 is closer to 0.2.
    list(n = rbind(c(9, 0, 3, 0), c(6, 0, 0, 3)), mtd = 1L, reason = 0L),
    # Dose 3 eliminated by its scores; dose 2 is closest among the others.
    list(n = rbind(c(6, 0, 0, 0), c(4, 1, 1, 0), c(0, 0, 0, 6)), mtd = 2L, reason = 0L)
  )
  for (cs in cases) {
    s <- select_mtd(d, n_grade = cs$n)
    expect_identical(s$mtd, cs$mtd)
    expect_identical(s$reason_code, cs$reason)
  }
  s <- select_mtd(d, n_grade = cases[[5]]$n)
  expect_identical(s$table$eliminated, c(FALSE, FALSE, TRUE))
  expect_equal(s$table$score_sum, c(0, 1 / 3 + 2 / 3, 6))
  expect_output(print(s), "gBOIN MTD selection")
})

test_that("with weights (0, 1) select_mtd agrees with BOIN's", {
  g <- gboin_design(0.3, c(0, 1), n_cohorts = 10)
  b <- boin_design(0.3, n_cohorts = 10)
  n <- list(c(3, 6, 12, 6, 0), c(3, 3, 3, 0, 0), c(6, 12, 9, 3, 0), c(3, 9, 15, 3, 0))
  y <- list(c(0, 1, 3, 4, 0), c(3, 3, 3, 0, 0), c(0, 2, 5, 3, 0), c(0, 1, 4, 0, 0))
  for (k in seq_along(n)) {
    sg <- select_mtd(g, n_grade = cbind(n[[k]] - y[[k]], y[[k]]))
    sb <- select_mtd(b, n_pts = n[[k]], n_tox = y[[k]])
    expect_identical(sg$mtd, sb$mtd)
    expect_identical(sg$reason_code, sb$reason_code)
    expect_equal(sg$table$estimate, sb$table$estimate)
    expect_identical(sg$table$eliminated, sb$table$eliminated)
  }
})

test_that("gBOIN design and table print as a protocol shows them", {
  d <- gboin_design(0.2, c(G0 = 0, G1 = 0.5, G2 = 1, G3 = 1.5), n_cohorts = 3,
                    extrasafe = TRUE)
  out <- capture.output(print(d))
  expect_match(out, "^\\s+G0\\s+G1\\s+G2\\s+G3$", all = FALSE)
  expect_match(out, "^Score\\s+0\\.000\\s+0\\.333\\s+0\\.667\\s+1\\.000$", all = FALSE)
  expect_match(out, "lambda_e = 0\\.1572", all = FALSE)
  expect_match(out, "P\\(score rate > 0\\.2 \\| data\\) > 0\\.9 at the lowest dose", all = FALSE)
  expect_match(out, sprintf("^Escalate if summed score <=\\s+%s\\s",
                            paste(sprintf("%.3f", (1:4) * d$lambda_e), collapse = "\\s+")),
               all = FALSE)
  expect_match(out, sprintf("^Eliminate if summed score >\\s+NA\\s+NA\\s+%s",
                            sprintf("%.3f", d$tables$elim_score[3])), all = FALSE)
  d2 <- gboin_design(0.25, c(0, 1, 3), n_cohorts = 2, cohort_size = 2,
                     elimination = "table", max_n = 4)
  out <- capture.output(print(d2))
  expect_match(out, "^Eliminate if summed score >=\\s+NA\\s+NA\\s+3\\.000\\s+3\\.000$",
               all = FALSE)
  expect_match(out, "at most 4 patients", all = FALSE)
})

test_that("gBOIN arguments are checked with clear messages", {
  w <- c(0, 0.5, 1, 1.5)
  expect_error(gboin_design(1.2, w, 10), "`target` must be a single number strictly between 0")
  expect_error(gboin_design(0.2, c(0, -1), 10), "`grade_weights` must be a numeric vector of at least 2")
  expect_error(gboin_design(0.2, 1, 10), "`grade_weights` must be .*not 1\\.")
  expect_error(gboin_design(0.2, c(0, 0), 10), "positive largest weight")
  expect_error(gboin_design(0.2, c(0, NA), 10), "`grade_weights`")
  expect_error(gboin_design(0.2, w, 0), "`n_cohorts` must be a single whole number from 1")
  expect_error(gboin_design(0.2, w, 10, cohort_size = 0), "`cohort_size`")
  expect_error(gboin_design(0.2, w, 10, start_dose = 0), "`start_dose`")
  expect_error(gboin_design(0.2, w, 10, n_earlystop = 0), "`n_earlystop`")
  expect_error(gboin_design(0.2, w, 10, p_saf = 0.3), "`p_saf`")
  expect_error(gboin_design(0.2, w, 10, p_tox = 0.1), "`p_tox`")
  expect_error(gboin_design(0.2, w, 10, cutoff_eli = 1), "`cutoff_eli`")
  expect_error(gboin_design(0.2, w, 10, cutoff_eli = 0.3),
               "`cutoff_eli` must be high enough that a dose without toxicity")
  expect_error(gboin_design(0.2, w, 10, elimination = "count"),
               "`elimination` must be one of \"posterior\", \"table\", not \"count\"\\.")
  expect_error(gboin_design(0.2, w, 10, extrasafe = NA), "`extrasafe` must be TRUE or FALSE")
  expect_error(gboin_design(0.2, w, 10, offset = 0.99), "`offset`")
  expect_error(gboin_design(0.2, w, 10, earlystop_regardless = 1), "`earlystop_regardless`")
  expect_error(gboin_design(0.2, w, 10, max_n = 0), "`max_n`")
  expect_error(gboin_design(0.2, w, 10, min_n_mtd = -1), "`min_n_mtd`")

  d <- gboin_design(0.2, w, 10, start_dose = 4)
  expect_error(simulate_oc(d, gboin_p_moderate[, 1:3], n_sims = 10),
               "`grade_prob` must have 4 columns \\(one per grade of `grade_weights`\\), not 3\\.")
  bad <- gboin_p_moderate
  bad[2, 1] <- 0.6
  expect_error(simulate_oc(d, bad, n_sims = 10),
               "Each row of `grade_prob` must sum to 1 .* but dose 2 sums to 0\\.95\\.")
  expect_error(simulate_oc(d, c(0.8, 0.1, 0.05, 0.05), n_sims = 10),
               "`grade_prob` must be a numeric matrix of probabilities")
  neg <- gboin_p_moderate
  neg[1, ] <- c(1.1, -0.1, 0, 0)
  expect_error(simulate_oc(d, neg, n_sims = 10), "`grade_prob` must be a numeric matrix")
  expect_error(simulate_oc(d, gboin_p_moderate[1:3, ], n_sims = 10),
               "`start_dose` of the design \\(4\\) must be one of the 3 doses of `grade_prob`\\.")
  expect_error(simulate_oc(d, gboin_p_moderate, n_sims = -1), "`n_sims`")
  expect_error(simulate_oc(d, gboin_p_moderate, n_sims = 10, seed = "a"), "`seed`")
  expect_error(simulate_oc(d, gboin_p_moderate, n_sims = 10, progress = NA), "`progress`")
  expect_error(select_mtd(d, n_grade = c(3, 0, 0, 0)), "`n_grade` must be a matrix of whole numbers")
  expect_error(select_mtd(d, n_grade = rbind(c(3, 0.5, 0, 0))), "`n_grade` must be a matrix")
  expect_error(select_mtd(d, n_grade = rbind(c(3, 0, 0))),
               "`n_grade` must have 4 columns \\(one per grade of `grade_weights`\\), not 3\\.")
})
