wf_sim <- Dosewright:::waterfall_simulate_cpp
wf_choose <- Dosewright:::waterfall_choose_cpp

wf_tab <- Dosewright:::boin_count_tables(0.2365, 0.3585, 0.3, 0.95, 40)

wf_cfg <- function(cohorts, size = 3, es = 9, tit = FALSE, safe = FALSE, bound = FALSE,
                   keep = FALSE) {
  list(target = 0.3, cutoff_eli = 0.95, offset = 0.05, extrasafe = safe, bound_mtd = bound,
       est_upper = 0.3585, b_e = wf_tab$b_e, b_d = wf_tab$b_d, b_elim = wf_tab$b_elim,
       cohort_size = as.integer(size), n_earlystop = es, titration = tit,
       keep_failed_open = keep, subtrial_cohorts = as.integer(cohorts))
}

wf_run <- function(n_sims, p, cfg) {
  wf_sim(n_sims, as.vector(p), nrow(p), ncol(p), cfg$subtrial_cohorts, cfg$cohort_size,
         cfg$n_earlystop, cfg$titration, cfg$extrasafe, cfg$bound_mtd, cfg$keep_failed_open,
         cfg$target, cfg$cutoff_eli, cfg$offset, cfg$est_upper, cfg$b_e, cfg$b_d, cfg$b_elim)
}

test_that("the simulation matches the reference model trial by trial", {
  grids <- list(
    row = matrix(c(0.05, 0.15, 0.3, 0.5), 1, 4),
    narrow = cbind(c(0.05, 0.1, 0.3), c(0.1, 0.3, 0.5)),
    rect = rbind(c(0.05, 0.10, 0.20, 0.30), c(0.10, 0.20, 0.30, 0.45),
                 c(0.20, 0.30, 0.45, 0.60)),
    low_a = rbind(c(0.02, 0.05, 0.2, 0.3), c(0.3, 0.4, 0.5, 0.6), c(0.5, 0.6, 0.7, 0.8)),
    flat = matrix(0.3, 3, 3),
    toxic = matrix(c(0.5, 0.6, 0.6, 0.7, 0.7, 0.8), 2, 3)
  )
  cases <- list(
    list(g = "row", cfg = wf_cfg(8)),
    list(g = "row", cfg = wf_cfg(c(8, 4), size = 1, tit = TRUE, safe = TRUE, es = 6)),
    list(g = "narrow", cfg = wf_cfg(c(6, 4, 4))),
    list(g = "narrow", cfg = wf_cfg(c(6, 4, 4), tit = TRUE, bound = TRUE)),
    list(g = "rect", cfg = wf_cfg(c(8, 4, 4), tit = TRUE, safe = TRUE)),
    list(g = "rect", cfg = wf_cfg(c(4, 2, 2), es = 6, keep = TRUE)),
    list(g = "low_a", cfg = wf_cfg(c(8, 5, 5), es = 12)),
    list(g = "low_a", cfg = wf_cfg(c(8, 5, 5), es = 12, bound = TRUE, keep = TRUE)),
    list(g = "flat", cfg = wf_cfg(c(5, 4, 4), size = 2, tit = TRUE, keep = TRUE)),
    list(g = "toxic", cfg = wf_cfg(c(5, 4, 4), safe = TRUE)),
    list(g = "toxic", cfg = wf_cfg(c(5, 4, 4), keep = TRUE, tit = TRUE)),
    list(g = "rect", cfg = wf_cfg(c(2, 1), tit = TRUE))
  )
  codes <- integer(0)
  sides <- FALSE
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    p <- grids[[cs$g]]
    set.seed(200 + k)
    got <- wf_run(60, p, cs$cfg)
    after <- runif(1)
    set.seed(200 + k)
    want <- ref_wf_simulate(60, p, cs$cfg)
    expect_identical(got, want, info = paste("case", k))
    expect_identical(after, runif(1), info = paste("stream after case", k))
    codes <- c(codes, got$stop_code)
  }
  expect_setequal(unique(codes), 0:3)
})

test_that("the simulation's special paths behave as the design says", {
  # One level of drug A: the first path is the row and any candidate ends the trial.
  set.seed(1)
  r <- wf_run(100, matrix(c(0.05, 0.15, 0.3, 0.5), 1, 4), wf_cfg(c(8, 4)))
  expect_true(all(r$stop_code %in% c(0L, 1L)))
  expect_true(all(r$n_subtrials == 1L))
  # A candidate on drug A alone with room to escalate runs the side subtrial along drug B.
  p <- rbind(c(0.02, 0.05, 0.2, 0.3), c(0.5, 0.6, 0.7, 0.8), c(0.6, 0.7, 0.8, 0.9))
  set.seed(2)
  s <- wf_run(100, p, wf_cfg(c(8, 5, 5), es = 12))
  side <- s$n_pts[, 1, 2] > 0 & s$n_pts[, 2, 1] > 0
  expect_true(any(side))
  expect_true(all(s$n_subtrials[side] >= 2L))
  # Without keep_failed_open every patient treated is in the grid counts; with it, a failed
  # subtrial's patients are enrolled but not recorded.
  expect_identical(as.integer(apply(s$n_pts, 1, sum)), s$n_enrolled)
  set.seed(3)
  k <- wf_run(200, matrix(c(0.5, 0.6, 0.6, 0.7, 0.7, 0.8), 2, 3), wf_cfg(c(5, 4), keep = TRUE))
  expect_true(any(apply(k$n_pts, 1, sum) < k$n_enrolled))
  expect_identical(dim(wf_run(0, p, wf_cfg(4))$n_pts), c(0L, 3L, 4L))
})

test_that("the block-merging fit of the reference model gives the worked values", {
  expect_equal(ref_wf_pava(c(0.3, 0.2, 0.1), c(1, 1, 1)), c(0.2, 0.2, 0.2))
  expect_identical(ref_wf_pava(c(0.1, 0.1, 0.2), c(1, 1, 1)), c(0.1, 0.1, 0.2))
  expect_equal(ref_wf_pava(c(0.3, 0.1), c(1, 3)), c(0.15, 0.15))
})

test_that("the contour choice matches the reference model", {
  set.seed(5)
  nt <- 80
  A <- 3
  B <- 4
  n <- array(sample(c(0L, 3L, 6L), nt * A * B, replace = TRUE), c(nt, A, B))
  est <- array(sample(c(0.1, 0.2, 0.3, 0.4, 0.5), nt * A * B, replace = TRUE), c(nt, A, B))
  elim <- array(runif(nt * A * B) < 0.15, c(nt, A, B))
  est[3, 2, 2] <- NaN
  est[4, 1, 1] <- NA
  got <- wf_choose(est, n, elim, 0.3)
  want <- t(vapply(seq_len(nt), function(t) ref_wf_choose(est[t, , ], n[t, , ], elim[t, , ], 0.3),
                   integer(A)))
  expect_identical(got, want)
  expect_true(all(is.na(got[3:4, ])))
  # The contour falls as drug A rises.
  e1 <- array(c(0.1, 0.3, 0.3, 0.5, 0.5, 0.6), c(1, 2, 3))
  expect_identical(wf_choose(e1, array(3L, c(1, 2, 3)), array(FALSE, c(1, 2, 3)), 0.3),
                   matrix(c(2L, 1L), 1))
  # A lower level of drug A whose own best is a lower level of drug B takes the level above it.
  e2 <- array(c(0.3, 0.1, 0.5, 0.3, 0.6, 0.5), c(1, 2, 3))
  expect_identical(wf_choose(e2, array(3L, c(1, 2, 3)), array(FALSE, c(1, 2, 3)), 0.3),
                   matrix(c(2L, 2L), 1))
  # An eliminated first column closes its level of drug A.
  el <- array(c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE), c(1, 2, 3))
  expect_identical(wf_choose(e2, array(3L, c(1, 2, 3)), el, 0.3), matrix(c(1L, NA), 1))
})

test_that("waterfall_design and simulate_oc validate their arguments", {
  expect_error(waterfall_design(0.3, 3, 1, 4), "`n_dose_b` must be a single whole number from 2")
  expect_error(waterfall_design(0.3, 3, 3, c(4, 0)),
               "`n_cohorts[2]` must be a whole number of at least 1, not 0.", fixed = TRUE)
  expect_error(waterfall_design(0.3, 3, 3, 4, keep_failed_open = "yes"),
               "`keep_failed_open` must be TRUE or FALSE")
  d <- waterfall_design(0.3, 2, 3, c(5, 4))
  expect_identical(waterfall_design(0.3, 3, 3, 4)$n_cohorts, c(4L, 4L, 4L))
  p <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5))
  expect_error(simulate_oc(d, as.data.frame(p)), "`true_tox` must be a numeric matrix")
  expect_error(simulate_oc(d, p - 0.1), "`true_tox` must hold probabilities in \\[0, 1\\]")
  expect_error(simulate_oc(d, p[, 1:2]), "`true_tox` must have 2 rows .* and 3 columns")
  expect_error(select_mtd(d, n_pts = p, n_tox = p), "`n_pts` must be a matrix of whole numbers")
  expect_error(select_mtd(d, matrix(3L, 2, 3), matrix(0L, 2, 3), eliminated = matrix(1, 2, 3)),
               "`eliminated` must be NULL or a logical matrix")
})

test_that("simulate_oc reports the contour over the grid and agrees with select_mtd", {
  d <- waterfall_design(0.3, 2, 3, c(5, 4))
  p <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5))
  a <- simulate_oc(d, p, n_sims = 60, seed = 9, progress = FALSE, keep_trials = TRUE)
  expect_identical(a, simulate_oc(d, p, n_sims = 60, seed = 9, progress = FALSE,
                                  keep_trials = TRUE))
  expect_s3_class(a, c("waterfall_oc", "dw_grid_oc", "dw_oc"))
  ct <- a$trials$contour
  expect_equal(a$doses$selected_pct[a$doses$drug_a == 2 & a$doses$drug_b == 1],
               100 * mean(ct[, 2] %in% 1L))
  expect_equal(a$overall$mean[1], mean(a$trials$n_enrolled))
  for (t in 1:5) {
    s <- select_mtd(d, a$trials$n_pts[t, , ], a$trials$n_tox[t, , ],
                    eliminated = a$trials$eliminated[t, , ])
    expect_identical(unname(s$contour), ct[t, ])
  }
  expect_output(print(a), "MTD contour selected %")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(a))
  s <- select_mtd(d, rbind(c(3, 6, 6), c(9, 3, 0)), rbind(c(0, 1, 3), c(2, 2, 0)))
  expect_output(print(s), "drug A level 1: \\(1, 2\\)")
})

test_that("next_dose follows titration in the first subtrial of a titrating design", {
  # Path of the first subtrial: (1, 1), (2, 1), (2, 2), (2, 3); cohorts of 3.
  tit <- waterfall_design(0.3, 2, 3, c(5, 4), titration = TRUE)
  plain <- waterfall_design(0.3, 2, 3, c(5, 4))
  m <- function(...) rbind(...)
  z <- matrix(0, 2, 3)
  cases <- list(
    # design, current, n, y, subtrial, decision, next combination, next cohort size, titration
    list(tit, c(1, 1), m(c(1, 0, 0), c(0, 0, 0)), z, 1, "escalate", c(2, 1), 1, TRUE),
    list(tit, c(2, 1), m(c(1, 0, 0), c(1, 0, 0)), m(c(0, 0, 0), c(1, 0, 0)), 1, "stay",
         c(2, 1), 2, TRUE),
    list(tit, c(2, 3), m(c(1, 0, 0), c(1, 1, 1)), z, 1, "stay", c(2, 3), 2, TRUE),
    # After the cohort completing titration BOIN's rules apply: 1 DLT in 3 stays.
    list(tit, c(2, 1), m(c(1, 0, 0), c(3, 0, 0)), m(c(0, 0, 0), c(1, 0, 0)), 1, "stay",
         c(2, 1), 3, FALSE),
    # Without titration one patient without a DLT is BOIN's escalation of a full cohort.
    list(plain, c(1, 1), m(c(1, 0, 0), c(0, 0, 0)), z, 1, "escalate", c(2, 1), 3, FALSE),
    # Later subtrials never titrate.
    list(tit, c(1, 2), m(c(3, 1, 0), c(6, 0, 0)), m(c(0, 0, 0), c(1, 0, 0)), 2, "escalate",
         c(1, 3), 3, FALSE)
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    r <- next_dose(cs[[1]], cs[[2]], cs[[3]], cs[[4]], subtrial = cs[[5]])
    expect_identical(r$decision, cs[[6]], label = paste("case", i))
    expect_identical(r$next_dose, as.integer(cs[[7]]), label = paste("case", i))
    expect_identical(r$next_cohort_size, as.integer(cs[[8]]), label = paste("case", i))
    expect_identical(r$titration, cs[[9]], label = paste("case", i))
  }
  r <- next_dose(tit, c(2, 1), m(c(1, 0, 0), c(1, 0, 0)), m(c(0, 0, 0), c(1, 0, 0)))
  expect_match(r$reason, "titration ends with a DLT at (2, 1): the next cohort, of 2 patient(s)",
               fixed = TRUE)
  expect_false(r$sample_size_reached)
  # Cohorts of one: titration ends into a full cohort of one.
  one <- waterfall_design(0.3, 2, 3, c(5, 4), cohort_size = 1, titration = TRUE)
  expect_identical(next_dose(one, c(1, 1), m(c(1, 0, 0), c(0, 0, 0)),
                             m(c(1, 0, 0), c(0, 0, 0)))$next_cohort_size, 1L)
})
