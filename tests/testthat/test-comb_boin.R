cb_sim <- Dosewright:::comb_boin_simulate_cpp
cb_next <- Dosewright:::comb_boin_next_cpp
cb_elim <- Dosewright:::comb_boin_eliminate_cpp
cb_choose <- Dosewright:::comb_boin_choose_cpp

# BOIN tables of a target of 0.3 (lambda_e 0.2365, lambda_d 0.3585, cut-off 0.95), 30 patients.
cb_tab <- Dosewright:::boin_count_tables(0.2365, 0.3585, 0.3, 0.95, 30)
cb_le <- 0.2365
cb_ld <- 0.3585

test_that("the simulation matches the reference model trial by trial", {
  grids <- list(
    row = matrix(c(0.05, 0.2, 0.3, 0.5), 1, 4),
    column = matrix(c(0.1, 0.3, 0.6), 3, 1),
    flat = matrix(0.1, 2, 3),  # equal rates: every pair of untried candidates ties
    rect = rbind(c(0.05, 0.10, 0.25, 0.40), c(0.10, 0.25, 0.40, 0.55),
                 c(0.25, 0.40, 0.55, 0.70)),
    toxic = matrix(c(0.6, 0.7, 0.7, 0.8), 2, 2),
    single = matrix(0.3, 1, 1)
  )
  cases <- list(
    list(g = "row", cohorts = rep(3, 10), start = c(1, 1), es = 100, tit = FALSE, safe = FALSE),
    list(g = "row", cohorts = rep(1, 12), start = c(1, 2), es = 6, tit = TRUE, safe = TRUE),
    list(g = "column", cohorts = rep(3, 8), start = c(2, 1), es = 9, tit = FALSE, safe = TRUE),
    list(g = "column", cohorts = c(1, 3, 3, 2, 3), start = c(1, 1), es = 100, tit = TRUE,
         safe = FALSE),
    list(g = "flat", cohorts = rep(3, 10), start = c(1, 1), es = 100, tit = FALSE, safe = FALSE),
    list(g = "flat", cohorts = rep(2, 10), start = c(1, 1), es = 4, tit = TRUE, safe = FALSE),
    list(g = "rect", cohorts = rep(3, 12), start = c(1, 1), es = 100, tit = FALSE, safe = TRUE),
    list(g = "rect", cohorts = rep(3, 12), start = c(2, 2), es = 9, tit = TRUE, safe = TRUE),
    list(g = "rect", cohorts = c(1, 1, 3, 3, 3, 3), start = c(1, 1), es = 6, tit = TRUE,
         safe = FALSE),
    list(g = "toxic", cohorts = rep(3, 6), start = c(1, 1), es = 100, tit = FALSE, safe = TRUE),
    list(g = "toxic", cohorts = rep(3, 6), start = c(2, 2), es = 100, tit = FALSE,
         safe = FALSE),
    list(g = "single", cohorts = rep(3, 6), start = c(1, 1), es = 9, tit = TRUE, safe = TRUE),
    list(g = "rect", cohorts = integer(0), start = c(1, 1), es = 100, tit = TRUE, safe = FALSE)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    p <- grids[[cs$g]]
    n_sims <- 40
    set.seed(100 + k)
    got <- cb_sim(n_sims, as.vector(p), nrow(p), ncol(p), as.integer(cs$cohorts), cs$start[1],
                  cs$start[2], cs$es, cs$tit, cs$safe, 0.3, 0.95, 0.05, cb_le, cb_ld,
                  cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
    after <- runif(1)
    set.seed(100 + k)
    want <- ref_cb_simulate(n_sims, p, cohorts = cs$cohorts, start = cs$start,
                            n_earlystop = cs$es, titration = cs$tit, extrasafe = cs$safe,
                            target = 0.3, cutoff_eli = 0.95, offset = 0.05, le = cb_le,
                            ld = cb_ld, b_e = cb_tab$b_e, b_d = cb_tab$b_d,
                            b_elim = cb_tab$b_elim)
    expect_identical(got, want, info = paste("case", k))
    expect_identical(after, runif(1), info = paste("stream after case", k))
  }
})

test_that("the simulation reaches every stop code and keeps its result shapes", {
  set.seed(1)
  p <- rbind(c(0.05, 0.5), c(0.5, 0.9))
  r <- cb_sim(300, as.vector(p), 2, 2, rep(3L, 10), 1, 1, 9, FALSE, TRUE, 0.3, 0.95, 0.05,
              cb_le, cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
  expect_identical(dim(r$n_pts), c(300L, 2L, 2L))
  expect_identical(names(r), c("n_pts", "n_tox", "eliminated", "cohorts_used", "stop_code"))
  tox <- cb_sim(300, rep(0.7, 4), 2, 2, rep(3L, 10), 1, 1, 100, FALSE, TRUE, 0.3, 0.95, 0.05,
                cb_le, cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
  expect_setequal(unique(c(r$stop_code, tox$stop_code)), 0:3)
  # Stop code 0 eliminates the whole grid.
  expect_true(all(tox$eliminated[tox$stop_code == 0L, , ]))
  empty <- cb_sim(0, as.vector(p), 2, 2, rep(3L, 10), 1, 1, 9, FALSE, TRUE, 0.3, 0.95, 0.05,
                  cb_le, cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
  expect_identical(dim(empty$eliminated), c(0L, 2L, 2L))
  expect_length(empty$stop_code, 0)
})

test_that("the next decision matches the reference model over a table of cases", {
  m <- function(v, A) matrix(as.integer(v), A)
  cases <- list(
    # 1 x B, A x 1 and rectangular grids; escalation, stay, de-escalation at every position.
    list(n = m(c(3, 0, 0), 1), y = m(c(0, 0, 0), 1), cur = c(1, 1), es = 100, safe = FALSE),
    list(n = m(c(3, 3, 0), 1), y = m(c(0, 1, 0), 1), cur = c(1, 2), es = 100, safe = FALSE),
    list(n = m(c(3, 6, 3), 3), y = m(c(0, 1, 2), 3), cur = c(3, 1), es = 100, safe = FALSE),
    list(n = m(c(3, 6, 3), 3), y = m(c(0, 1, 2), 3), cur = c(2, 1), es = 6, safe = FALSE),
    # Lowest combination: de-escalation has no candidate; at n_earlystop it stops.
    list(n = m(c(3, 0, 0, 0), 2), y = m(c(2, 0, 0, 0), 2), cur = c(1, 1), es = 100,
         safe = FALSE),
    list(n = m(c(6, 0, 0, 0), 2), y = m(c(3, 0, 0, 0), 2), cur = c(1, 1), es = 6,
         safe = FALSE),
    # Two untried candidates tie; tried candidates with data differ.
    list(n = m(c(3, 0, 0, 0), 2), y = m(c(0, 0, 0, 0), 2), cur = c(1, 1), es = 100,
         safe = FALSE),
    list(n = m(c(6, 3, 3, 0, 0, 0), 2), y = m(c(1, 1, 0, 0, 0, 0), 2), cur = c(1, 1),
         es = 100, safe = FALSE),
    # An elimination block anywhere is reported; covering (1, 1) stops the trial.
    list(n = m(c(3, 3, 3, 3, 3, 0), 2), y = m(c(0, 0, 0, 3, 0, 0), 2), cur = c(2, 1),
         es = 100, safe = FALSE),
    list(n = m(c(3, 0, 0, 0), 2), y = m(c(3, 0, 0, 0), 2), cur = c(1, 1), es = 100,
         safe = TRUE),
    # Extra safety at the lowest combination (2 of 3 is not eliminated, but is above 0.9).
    list(n = m(c(3, 0, 0, 0), 2), y = m(c(2, 0, 0, 0), 2), cur = c(1, 1), es = 100,
         safe = TRUE),
    # Escalation blocked by eliminated neighbours stays below n_earlystop and stops at it.
    list(n = m(c(9, 3, 3, 0), 2), y = m(c(1, 3, 3, 0), 2), cur = c(1, 1), es = 100,
         safe = FALSE),
    list(n = m(c(9, 3, 3, 0), 2), y = m(c(1, 3, 3, 0), 2), cur = c(1, 1), es = 9,
         safe = FALSE),
    # Current combination eliminated: de-escalate.
    list(n = m(c(3, 3, 3, 6), 2), y = m(c(0, 0, 0, 4), 2), cur = c(2, 2), es = 100,
         safe = FALSE),
    list(n = m(6, 1), y = m(1, 1), cur = c(1, 1), es = 6, safe = FALSE)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    got <- cb_next(cs$n, cs$y, cs$cur[1], cs$cur[2], cs$es, cs$safe, 0.3, 0.95, 0.25, cb_le,
                   cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
    want <- ref_cb_next(cs$n, cs$y, cs$cur, cs$es, cs$safe, 0.3, 0.95, 0.25, cb_le, cb_ld,
                        cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
    expect_identical(got, want, info = paste("case", k))
  }
  # The worked cases: de-escalation at (1, 1) below and at n_earlystop.
  expect_identical(cb_next(cases[[5]]$n, cases[[5]]$y, 1, 1, 100, FALSE, 0.3, 0.95, 0.05,
                           cb_le, cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)[1:3],
                   list(stop_code = -1L, action = 2L, score = c(0, 0)))
  expect_identical(cb_next(cases[[6]]$n, cases[[6]]$y, 1, 1, 6, FALSE, 0.3, 0.95, 0.05,
                           cb_le, cb_ld, cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)$stop_code, 2L)
  # Untried candidates score the prior probability of the interval.
  r <- cb_next(cases[[7]]$n, cases[[7]]$y, 1, 1, 100, FALSE, 0.3, 0.95, 0.05, cb_le, cb_ld,
               cb_tab$b_e, cb_tab$b_d, cb_tab$b_elim)
  expect_equal(r$score, rep(pbeta(cb_ld, 0.5, 0.5) - pbeta(cb_le, 0.5, 0.5), 2))
})

test_that("elimination over simulated trials matches the reference model", {
  set.seed(7)
  nt <- 60
  A <- 3
  B <- 4
  n <- array(sample(0:9, nt * A * B, replace = TRUE), c(nt, A, B))
  y <- array(0L, dim(n))
  y[] <- rbinom(length(n), n, 0.45)
  storage.mode(n) <- "integer"
  for (safe in c(FALSE, TRUE)) {
    got <- cb_elim(n, y, 0.3, 0.95, safe, 0.1)
    want <- array(FALSE, dim(n))
    for (t in seq_len(nt)) want[t, , ] <- ref_cb_eliminate(n[t, , ], y[t, , ], 0.3, 0.95, safe, 0.1)
    expect_identical(got, want)
  }
  # A cross, not a block: a toxic (2, 3) in a 3 x 4 grid.
  n1 <- array(0L, c(1, 3, 4))
  y1 <- n1
  n1[1, 2, 3] <- 3L
  y1[1, 2, 3] <- 3L
  e <- cb_elim(n1, y1, 0.3, 0.95, FALSE, 0.05)[1, , ]
  expect_equal(unname(which(e, arr.ind = TRUE)), rbind(c(2, 3), c(3, 3), c(2, 4)))
})

test_that("the MTD choice matches the reference model, with its ties and reasons", {
  set.seed(11)
  nt <- 80
  A <- 2
  B <- 3
  n <- array(sample(c(0L, 0L, 3L, 6L), nt * A * B, replace = TRUE), c(nt, A, B))
  est <- array(sample(c(0.1, 0.2, 0.3, 0.4), nt * A * B, replace = TRUE), c(nt, A, B))
  elim <- array(runif(nt * A * B) < 0.15, c(nt, A, B))
  for (bound in c(FALSE, TRUE)) {
    got <- cb_choose(est, n, elim, 0.3, bound, 0.36)
    ref <- lapply(seq_len(nt), function(t) ref_cb_choose(est[t, , ], n[t, , ], elim[t, , ], 0.3,
                                                        bound, 0.36))
    expect_identical(got, list(mtd_a = vapply(ref, `[[`, 0L, "a"),
                               mtd_b = vapply(ref, `[[`, 0L, "b"),
                               reason = vapply(ref, `[[`, 0L, "reason")))
    expect_true(all(c(0L, 1L) %in% got$reason))
  }
  one <- function(e, nn, el = matrix(FALSE, nrow(e), ncol(e)), bound = FALSE) {
    r <- cb_choose(array(e, c(1, dim(e))), array(as.integer(nn), c(1, dim(e))),
                   array(el, c(1, dim(e))), 0.3, bound, 0.36)
    c(r$mtd_a, r$mtd_b, r$reason)
  }
  z <- matrix(0L, 2, 2)
  # Nothing tried: (1, 1) without bound_mtd, reason 2 with it.
  expect_identical(one(matrix(0.5, 2, 2), z), c(1L, 1L, 0L))
  expect_identical(one(matrix(0.5, 2, 2), z, bound = TRUE), c(NA, NA, 2L))
  # Equal estimates above the target: lower total level; below: higher total level.
  expect_identical(one(matrix(c(0.4, 0.4, 0.4, 0.6), 2), matrix(3L, 2, 2)), c(1L, 1L, 0L))
  expect_identical(one(matrix(c(0.1, 0.2, 0.2, 0.2), 2), matrix(3L, 2, 2)), c(2L, 2L, 0L))
  # Equal estimates at equal total levels: the first in column-major order.
  expect_identical(one(matrix(c(0.1, 0.2, 0.2, 0.5), 2), matrix(3L, 2, 2)), c(2L, 1L, 0L))
  # An eliminated combination is never chosen.
  expect_identical(one(matrix(c(0.1, 0.2, 0.2, 0.3), 2), matrix(3L, 2, 2),
                       el = matrix(c(FALSE, FALSE, FALSE, TRUE), 2)), c(2L, 1L, 0L))
  # Not even when every tried combination is eliminated (the lowest one untried): no MTD.
  top <- matrix(c(FALSE, FALSE, FALSE, TRUE), 2)
  expect_identical(one(matrix(0.98, 2, 2), matrix(c(0L, 0L, 0L, 3L), 2), el = top),
                   c(NA, NA, 3L))
  # Nor when its 1.1 lies nearer a high target than an open combination's estimate.
  hi <- cb_choose(array(c(0.05, 0.95), c(1, 2, 1)), array(3L, c(1, 2, 1)),
                  array(c(FALSE, TRUE), c(1, 2, 1)), 0.9, FALSE, 0.95)
  expect_identical(hi, list(mtd_a = 1L, mtd_b = 1L, reason = 0L))
})

test_that("the bivariate isotonic estimate is monotone in both drugs and fits by least squares", {
  fit <- function(n, y) Dosewright:::comb_tox_fit(n, y)$est
  set.seed(3)
  nt <- 50
  n <- array(sample(0:6, nt * 3 * 3, replace = TRUE), c(nt, 3, 3))
  y <- array(rbinom(length(n), n, 0.3), dim(n))
  est <- fit(n, y)
  expect_true(all(est[, -1, ] - est[, -3, ] >= -1e-9))
  expect_true(all(est[, , -1] - est[, , -3] >= -1e-9))
  # The native fit agrees with the exact lower-set fit (and with projections in R), on every grid
  # shape; it converges, and the count of fits that did not is returned.
  for (dims in list(c(3, 3), c(1, 5), c(4, 1), c(2, 4), c(5, 6))) {
    nn <- array(sample(0:6, 40 * prod(dims), replace = TRUE), c(40, dims))
    yy <- array(rbinom(length(nn), nn, 0.4), dim(nn))
    got <- Dosewright:::comb_tox_fit(nn, yy)
    expect_identical(got$not_converged, 0L)
    expect_equal(got$est, comb_biviso(nn, yy), tolerance = 1e-9)
    expect_equal(comb_biviso(nn, yy), comb_biviso(nn, yy, max_sets = 1), tolerance = 1e-8)
  }
  # Counts beyond any design's tables, and no trial at all.
  big <- array(c(50000L, 3L, 3L, 3L), c(1, 2, 2))
  expect_equal(fit(big, big %/% 3L), comb_biviso(big, big %/% 3L), tolerance = 1e-9)
  expect_identical(dim(fit(n[0, , , drop = FALSE], y[0, , , drop = FALSE])), c(0L, 3L, 3L))
  # Already monotone start values are returned as they are.
  n1 <- array(3L, c(1, 2, 2))
  y1 <- array(c(0L, 1L, 1L, 2L), c(1, 2, 2))
  expect_equal(fit(n1, y1), (y1 + 0.05) / (n1 + 0.1))
  # One violation pools the two cells by their weights.
  y2 <- array(c(2L, 0L, 2L, 3L), c(1, 2, 2))
  e2 <- fit(n1, y2)
  expect_equal(e2[1, , 1], rep(mean((c(2, 0) + 0.05) / 3.1), 2))
  # Least squares: no monotone perturbation lowers the weighted squared error.
  t <- 1
  x <- (y[t, , ] + 0.05) / (n[t, , ] + 0.1)
  w <- n[t, , ] + 0.1
  f <- est[t, , ]
  sse <- function(g) sum(w * (x - g)^2)
  for (k in 1:50) {
    g <- f + matrix(rnorm(9, sd = 0.02), 3)
    g <- t(apply(apply(g, 2, cummax), 1, cummax))
    expect_gte(sse(g), sse(f) - 1e-10)
  }
})

test_that("comb_boin_design validates its arguments", {
  expect_error(comb_boin_design(1.2, 3, 3, 10), "`target` must be a single number strictly")
  expect_error(comb_boin_design(0.3, 0, 3, 10), "`n_dose_a` must be a single whole number")
  expect_error(comb_boin_design(0.3, 3, 2.5, 10), "`n_dose_b` must be a single whole number")
  expect_error(comb_boin_design(0.3, 3, 3, 10, start_combo = c(4, 1)),
               "`start_combo` must be a combination c\\(a, b\\) on the grid: a from 1 to 3 .*not c\\(4, 1\\)")
  expect_error(comb_boin_design(0.3, 3, 3, 10, start_combo = 1),
               "`start_combo` must be a combination")
  expect_error(comb_boin_design(0.3, 3, 3, 10, titration = NA), "`titration` must be TRUE or")
  expect_error(comb_boin_design(0.3, 3, 3, 10, cutoff_eli = 0.5),
               "`cutoff_eli` must be high enough")
})

test_that("simulate_oc validates the toxicity matrix and is reproducible", {
  d <- comb_boin_design(0.3, 2, 3, n_cohorts = 6)
  p <- rbind(c(0.05, 0.15, 0.3), c(0.15, 0.3, 0.5))
  expect_error(simulate_oc(d, c(0.1, 0.2)), "`true_tox` must be a numeric matrix")
  expect_error(simulate_oc(d, p * 3),
               "`true_tox` must hold probabilities in \\[0, 1\\], but the combination \\(2, 3\\) is 1.5")
  expect_error(simulate_oc(d, t(p)), "`true_tox` must have 2 rows .* not 3 x 2")
  expect_error(simulate_oc(d, p, n_sims = -1), "`n_sims` must be")
  a <- simulate_oc(d, p, n_sims = 50, seed = 5, progress = FALSE, keep_trials = TRUE)
  b <- simulate_oc(d, p, n_sims = 50, seed = 5, progress = FALSE, keep_trials = TRUE)
  expect_identical(a, b)
  expect_s3_class(a, c("comb_boin_oc", "dw_grid_oc", "dw_oc"))
  expect_equal(sum(a$doses$selected_pct) + sum(a$no_selection$pct), 100)
  expect_identical(a$doses$drug_a, rep(1:2, 3))
  # The selection agrees with select_mtd() on each trial's counts.
  for (t in 1:5) {
    s <- select_mtd(d, a$trials$n_pts[t, , ], a$trials$n_tox[t, , ])
    expect_identical(if (anyNA(s$mtd)) NA_integer_ else s$mtd,
                     if (is.na(a$trials$mtd_a[t])) NA_integer_ else
                       c(a$trials$mtd_a[t], a$trials$mtd_b[t]))
  }
  out <- capture.output(print(a))
  expect_true(any(grepl("MTD selected %", out)))
  expect_true(any(grepl("^ +A2 ", out)))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(a))
})

test_that("next_dose and select_mtd check the trial data and report the decision", {
  d <- comb_boin_design(0.3, 2, 3, n_cohorts = 10)
  n <- matrix(c(3L, 0L, 0L, 0L, 0L, 0L), 2)
  y <- matrix(0L, 2, 3)
  expect_error(next_dose(d, c(1, 1), n_pts = c(3, 0), n_tox = c(0, 0)),
               "`n_pts` must be a matrix of whole numbers")
  expect_error(next_dose(d, c(3, 1), n, y), "`current` must be a combination")
  expect_error(next_dose(d, c(2, 1), n, y), "at least one patient at the current combination")
  expect_error(next_dose(d, c(1, 1), n, y + 4L), "`n_tox` must not exceed `n_pts`")
  expect_error(select_mtd(d, n[, 1:2], y[, 1:2]), "`n_pts` must have 2 rows")
  # Tied untried candidates: the draw decides, u < 0.5 raising drug A.
  set.seed(1)
  u <- runif(1)
  set.seed(1)
  r <- next_dose(d, c(1, 1), n, y)
  expect_identical(r$decision, "escalate")
  expect_identical(r$next_combo, if (u < 0.5) c(2L, 1L) else c(1L, 2L))
  # Data at (2, 1) make drug B's candidate the better one.
  n2 <- matrix(c(3L, 6L, 0L, 0L, 0L, 0L), 2)
  y2 <- matrix(c(0L, 4L, 0L, 0L, 0L, 0L), 2)
  r2 <- next_dose(d, c(1, 1), n2, y2)
  expect_identical(r2$next_combo, c(1L, 2L))
  expect_true(r2$eliminated[2, 1])
  expect_output(print(r2), "ESCALATE to \\(1, 2\\)")
  r3 <- next_dose(d, c(1, 1), matrix(c(3L, 0L, 0L, 0L, 0L, 0L), 2),
                  matrix(c(3L, 0L, 0L, 0L, 0L, 0L), 2))
  expect_identical(r3$decision, "stop")
  s <- select_mtd(d, n_pts = rbind(c(3, 6, 3), c(3, 9, 6)), n_tox = rbind(c(0, 1, 1), c(0, 3, 3)))
  expect_identical(s$mtd, c(2L, 2L))
  expect_output(print(s), "Selected MTD: combination \\(2, 2\\)")
  # A trial that only treated (2, 3), with 3 DLTs in 3, has no MTD.
  s0 <- select_mtd(d, n_pts = rbind(c(0, 0, 0), c(0, 0, 3)), n_tox = rbind(c(0, 0, 0), c(0, 0, 3)))
  expect_identical(s0$mtd, NA_integer_)
  expect_output(print(s0), "No MTD selected: every tried combination eliminated")
})

test_that("next_dose gives the design's rule beyond the planned sample size", {
  d <- comb_boin_design(0.3, 2, 3, n_cohorts = 10)
  big <- comb_boin_design(0.3, 2, 3, n_cohorts = 30)
  n <- matrix(c(3L, 0L, 36L, 0L, 0L, 0L), 2)
  y <- matrix(c(0L, 0L, 12L, 0L, 0L, 0L), 2)
  # 12 DLTs in 36 patients is inside the interval: stay, not de-escalate by the 30-patient entry.
  r <- next_dose(d, c(1, 2), n, y)
  expect_identical(r$decision, "stay")
  expect_identical(unname(r$boundaries[1:2]), c(8L, 13L))
  for (m in c(31L, 45L, 60L, 90L)) {
    for (k in 0:m) {
      n[1, 2] <- m
      y[1, 2] <- k
      set.seed(3)
      a <- next_dose(d, c(1, 2), n, y)
      set.seed(3)
      b <- next_dose(big, c(1, 2), n, y)
      expect_identical(a[c("decision", "next_combo", "boundaries", "eliminated")],
                       b[c("decision", "next_combo", "boundaries", "eliminated")])
    }
  }
})

test_that("the grid routines refuse arrays without three extents with an R error", {
  msg <- "`n_pts_arr` must be an array with 3 dimensions (trial, drug A level, drug B level)."
  expect_error(cb_choose(c(0.1, 0.2), 1:2, c(TRUE, FALSE), 0.3, FALSE, 0.4), msg, fixed = TRUE)
  expect_error(cb_elim(matrix(3L), matrix(0L), 0.3, 0.95, FALSE, 0.05), msg, fixed = TRUE)
  expect_error(Dosewright:::waterfall_choose_cpp(0.1, 1L, TRUE, 0.3), msg, fixed = TRUE)
})
