# iBOIN: the native simulation against the reference model, its reduction to BOIN, the
# dose-specific tables, the single-trial methods and the R API's checks.

# The pseudo-data reading of a prior guess of the MTD: prior rates 0.6, 1 and 1.4 times the
# target below, at and above it.
iboin_guess <- function(target, J, prior_mtd, n0, ...) {
  iboin_design(target, skeleton = c(0.6, 1, 1.4)[sign(seq_len(J) - prior_mtd) + 2] * target,
               n0 = n0, prior_method = "pseudo_data", ...)
}

iboin_tables <- function(target, J, prior_mtd, n0, n_max, cutoff = 0.95) {
  iboin_guess(target, J, prior_mtd, n0, n_cohorts = ceiling(n_max / 3), cutoff_eli = cutoff)$tables
}

# One configuration of the native routine's arguments; defaults overridden by `...`.
iboin_cfg <- function(...) {
  tab <- iboin_tables(0.3, 5, 3, 4, 30)
  cfg <- list(p = c(0.05, 0.15, 0.3, 0.45, 0.6), cohorts = rep(3L, 10), start = 1L,
              n_earlystop = 100L, regardless = FALSE, extrasafe = FALSE, target = 0.3,
              cutoff = 0.95, offset = 0.05, b_e = tab$b_e, b_d = tab$b_d, b_elim = tab$b_elim,
              max_n = 10000L)
  mod <- list(...)
  cfg[names(mod)] <- mod
  cfg
}

iboin_native <- function(cfg, n_sims) {
  Dosewright:::iboin_simulate_cpp(n_sims, cfg$p, cfg$cohorts, cfg$start, cfg$n_earlystop,
                                  cfg$regardless, cfg$extrasafe, cfg$target, cfg$cutoff,
                                  cfg$offset, cfg$b_e, cfg$b_d, cfg$b_elim, cfg$max_n)
}

iboin_reference <- function(cfg, n_sims) {
  ref_iboin_simulate(n_sims, cfg$p, cfg$cohorts, cfg$start, cfg$n_earlystop, cfg$regardless,
                     cfg$extrasafe, cfg$target, cfg$cutoff, cfg$offset, cfg$b_e, cfg$b_d,
                     cfg$b_elim, cfg$max_n)
}

iboin_toxic <- c(0.35, 0.5, 0.6, 0.7, 0.8)
iboin_strong <- iboin_tables(0.3, 5, 2, 12, 30)
iboin_special <- local({
  t <- iboin_tables(0.3, 5, 3, 2, 30)
  t$b_e[2, ] <- -1L  # never escalated from
  t$b_d[4, ] <- 0L   # always de-escalated from
  t
})
iboin_short <- iboin_tables(0.3, 5, 4, 3, 6)

iboin_configs <- list(
  "prior at dose 3" = iboin_cfg(),
  "strong prior at dose 2" = iboin_cfg(b_e = iboin_strong$b_e, b_d = iboin_strong$b_d),
  "rows never escalate / always de-escalate" =
    iboin_cfg(b_e = iboin_special$b_e, b_d = iboin_special$b_d),
  "short tables, extra columns ignored" =
    iboin_cfg(b_e = cbind(iboin_short$b_e, 99L), b_d = cbind(iboin_short$b_d, -99L),
              b_elim = iboin_short$b_elim),
  "toxic with extra safety" = iboin_cfg(p = iboin_toxic, extrasafe = TRUE, offset = 0.2),
  "toxic from dose 4" = iboin_cfg(p = iboin_toxic, start = 4L),
  "early stop at 9" = iboin_cfg(n_earlystop = 9L),
  "early stop at 6 regardless" = iboin_cfg(n_earlystop = 6L, regardless = TRUE),
  "cap inside a cohort" = iboin_cfg(max_n = 20L),
  "cap below the first cohort" = iboin_cfg(max_n = 2L),
  "mixed cohorts" = iboin_cfg(cohorts = c(1L, 2L, 4L, 3L, 1L, 2L, 4L, 3L), start = 2L),
  "one dose" = iboin_cfg(p = 0.4, b_e = iboin_strong$b_e[3, , drop = FALSE],
                         b_d = iboin_strong$b_d[3, , drop = FALSE], extrasafe = TRUE)
)

test_that("the native iBOIN simulation matches the reference model trial by trial", {
  codes <- integer()
  for (nm in names(iboin_configs)) {
    cfg <- iboin_configs[[nm]]
    set.seed(31)
    native <- iboin_native(cfg, 200L)
    after_native <- runif(1)
    set.seed(31)
    ref <- iboin_reference(cfg, 200L)
    after_ref <- runif(1)
    expect_identical(names(native), c("n_pts", "n_tox", "eliminated", "cohorts_used",
                                      "stop_code"), label = nm)
    for (key in names(native)) expect_identical(native[[key]], ref[[key]], label = paste(nm, key))
    expect_identical(after_native, after_ref, label = paste(nm, "uniforms consumed"))
    codes <- c(codes, native$stop_code)
  }
  expect_true(all(0:4 %in% codes))
})

test_that("iBOIN with BOIN's boundaries at every dose gives BOIN's trials", {
  for (sc in list(c(0.05, 0.15, 0.3, 0.45, 0.6), iboin_toxic)) {
    for (es in list(c(100, 0), c(9, 0), c(6, 1))) {
      b <- boin_design(0.3, n_cohorts = 12, n_earlystop = es[1],
                       earlystop_regardless = as.logical(es[2]), extrasafe = TRUE, max_n = 32)
      a <- Dosewright:::boin_native_args(b, 5)
      rows <- function(v) matrix(v, 5, length(v), byrow = TRUE)
      set.seed(8)
      rb <- Dosewright:::boin_simulate_cpp(300L, sc, rep(3L, 12), 2L, a$n_earlystop,
                                           a$earlystop_regardless, FALSE, 0L, TRUE, 0.3, 0.95,
                                           0.05, a$b_e, a$b_d, a$b_elim, a$max_n)
      set.seed(8)
      ri <- Dosewright:::iboin_simulate_cpp(300L, sc, rep(3L, 12), 2L, a$n_earlystop,
                                            a$earlystop_regardless, TRUE, 0.3, 0.95, 0.05,
                                            rows(a$b_e), rows(a$b_d), a$b_elim, a$max_n)
      expect_identical(ri, rb)
    }
  }
  # Through the R API: n0 = 0 is BOIN.
  i0 <- iboin_design(0.3, skeleton = c(0.1, 0.2, 0.3, 0.4, 0.5), n0 = 0, n_cohorts = 10,
                     extrasafe = TRUE)
  b0 <- boin_design(0.3, n_cohorts = 10, extrasafe = TRUE)
  expect_identical(i0$tables$b_e, matrix(b0$tables$b_e, 5, 30, byrow = TRUE))
  expect_identical(i0$tables$b_d, matrix(b0$tables$b_d, 5, 30, byrow = TRUE))
  p <- c(0.05, 0.15, 0.3, 0.45, 0.6)
  oi <- simulate_oc(i0, p, n_sims = 1200, seed = 5, progress = FALSE, keep_trials = TRUE)
  ob <- simulate_oc(b0, p, n_sims = 1200, seed = 5, progress = FALSE, keep_trials = TRUE)
  expect_identical(oi$trials, ob$trials)
  expect_identical(oi$doses, ob$doses)
})

test_that("pseudo-data iBOIN tables are BOIN's decision on the pooled rate (y + n0 s_j) / (n + n0)", {
  for (cfg in list(c(0.3, 3, 3), c(0.25, 1, 6), c(0.2, 5, 1.5))) {
    target <- cfg[1]
    d <- iboin_guess(target, 5, prior_mtd = cfg[2], n0 = cfg[3], n_cohorts = 6)
    lam <- boin_boundaries(target)
    r <- c(0.6 * target, target, 1.4 * target)[sign(1:5 - cfg[2]) + 2]
    expect_equal(d$skeleton, r)
    for (j in 1:5) {
      for (n in 1:18) {
        y <- 0:n
        pooled <- (y + cfg[3] * r[j]) / (n + cfg[3])
        esc <- y[pooled <= lam[["lambda_e"]]]
        de <- y[pooled >= lam[["lambda_d"]]]
        expect_identical(d$tables$b_e[j, n], if (length(esc)) max(esc) else -1L)
        if (length(de)) expect_identical(d$tables$b_d[j, n], min(de))
        if (!length(de)) expect_identical(d$tables$b_d[j, n], n + 1L)
      }
    }
  }
})

test_that("iBOIN's prior: the skeleton's Beta probabilities of the target interval, as log prior odds over n", {
  target <- 0.3
  sk <- c(0.05, 0.12, 0.3, 0.45, 0.6)
  n0 <- 3
  d <- iboin_design(target, sk, n0, n_cohorts = 10)
  p1 <- 0.6 * target
  p2 <- 1.4 * target
  below <- pbeta(p1, n0 * sk, n0 * (1 - sk))
  above <- pbeta(p2, n0 * sk, n0 * (1 - sk), lower.tail = FALSE)
  expect_equal(unname(d$tables$prior), unname(cbind(below, 1 - below - above, above)),
               tolerance = 1e-12)
  # A dose two levels below the dose whose skeleton value is the target keeps almost no prior
  # chance of being above the target interval; the pseudo-data reading of a prior guess of the
  # MTD leaves it about a quarter.
  expect_lt(d$tables$prior[1, "above"], 0.05)
  expect_gt(iboin_guess(target, 5, prior_mtd = 3, n0 = n0, n_cohorts = 10)$tables$prior[1, 3], 0.2)
  for (j in 1:5) {
    for (n in 1:30) {
      l_e <- (log((1 - p1) / (1 - target)) + log(below[j] / (1 - below[j] - above[j])) / n) /
        log(target * (1 - p1) / (p1 * (1 - target)))
      l_d <- (log((1 - target) / (1 - p2)) + log((1 - below[j] - above[j]) / above[j]) / n) /
        log(p2 * (1 - target) / (target * (1 - p2)))
      y <- 0:n
      esc <- y[y / n <= l_e]
      de <- y[y / n >= l_d]
      expect_identical(d$tables$b_e[j, n], if (length(esc)) max(esc) else -1L)
      expect_identical(d$tables$b_d[j, n], if (length(de)) min(de) else n + 1L)
    }
  }
})

test_that("next_dose for iBOIN computes the boundaries for the counts given, beyond the plan", {
  sk <- c(0.05, 0.12, 0.3, 0.45, 0.6)
  small <- iboin_design(0.3, sk, 4, n_cohorts = 2)
  large <- iboin_design(0.3, sk, 4, n_cohorts = 20)
  n <- c(3, 3, 0, 0, 0)
  y <- c(0, 0, 0, 0, 0)
  seen <- character()
  for (m in c(7:14, 21, 40)) {
    for (k in 0:m) {
      n[3] <- m
      y[3] <- k
      a <- next_dose(small, 3, n, y)
      b <- next_dose(large, 3, n, y)
      expect_identical(a[c("decision", "next_dose", "boundaries")],
                       b[c("decision", "next_dose", "boundaries")])
      seen <- c(seen, a$decision)
    }
  }
  expect_setequal(unique(seen), c("escalate", "stay", "de-escalate"))
  # 4 DLTs in 12 patients: the boundaries for 12 patients say stay; the last planned entry (6
  # patients) would have said de-escalate.
  dec <- next_dose(small, 3, c(3, 3, 12, 0, 0), c(0, 0, 4, 0, 0))
  expect_identical(dec$decision, "stay")
  expect_gte(4L, small$tables$b_d[3, 6])
})

test_that("a very large n0 keeps the tables within their range", {
  d <- expect_silent(iboin_guess(0.3, 3, prior_mtd = 2, n0 = 1e300, n_cohorts = 2))
  expect_identical(d$tables$b_e, rbind(1:6, rep(-1L, 6), rep(-1L, 6)))
  expect_identical(d$tables$b_d, rbind(2:7, 2:7, rep(0L, 6)))
})

test_that("next_dose for iBOIN uses the current dose's boundaries", {
  d <- iboin_guess(0.3, 4, prior_mtd = 2, n0 = 6, n_cohorts = 10)
  # Pooled rates with n0 = 6 prior patients (rates 0.18, 0.3, 0.42 below, at and above dose 2);
  # lambda_e = 0.2365, lambda_d = 0.3585.
  cases <- list(
    # Dose 1, 1/3: (1 + 1.08) / 9 = 0.231 <= lambda_e: escalate (BOIN would stay).
    list(cur = 1, n = c(3, 0, 0, 0), y = c(1, 0, 0, 0), decision = "escalate", nd = 2L),
    # Dose 2, 0/3: 1.8 / 9 = 0.2 <= lambda_e: escalate.
    list(cur = 2, n = c(3, 3, 0, 0), y = c(0, 0, 0, 0), decision = "escalate", nd = 3L),
    # Dose 2, 2/3: 3.8 / 9 = 0.422 >= lambda_d: de-escalate.
    list(cur = 2, n = c(3, 3, 0, 0), y = c(0, 2, 0, 0), decision = "de-escalate", nd = 1L),
    # Dose 2, 1/3: 2.8 / 9 = 0.311: stay (inside the interval).
    list(cur = 2, n = c(3, 3, 0, 0), y = c(0, 1, 0, 0), decision = "stay", nd = 2L),
    # Dose 3, 0/3: 2.52 / 9 = 0.28: stay (BOIN would escalate).
    list(cur = 3, n = c(3, 3, 3, 0), y = c(0, 0, 0, 0), decision = "stay", nd = 3L),
    # Dose 3, 1/3: 3.52 / 9 = 0.391 >= lambda_d: de-escalate (BOIN would stay).
    list(cur = 3, n = c(3, 3, 3, 0), y = c(0, 0, 1, 0), decision = "de-escalate", nd = 2L),
    # Dose 1 eliminated: 3/3 DLTs.
    list(cur = 1, n = c(3, 0, 0, 0), y = c(3, 0, 0, 0), decision = "stop", nd = NA_integer_)
  )
  for (cs in cases) {
    dec <- next_dose(d, current = cs$cur, n_pts = cs$n, n_tox = cs$y)
    expect_identical(dec$decision, cs$decision)
    expect_identical(dec$next_dose, cs$nd)
  }
  expect_output(print(next_dose(d, 2, c(3, 3, 0, 0), c(0, 1, 0, 0))),
                "iBOIN decision at dose 2 \\(1 DLT in 3 patients\\): STAY")
  # With n0 = 0 the decisions are BOIN's.
  d0 <- iboin_design(0.3, skeleton = c(0.1, 0.2, 0.3, 0.4), n0 = 0, n_cohorts = 10)
  b0 <- boin_design(0.3, n_cohorts = 10)
  for (cs in cases) {
    di <- next_dose(d0, current = cs$cur, n_pts = cs$n, n_tox = cs$y)
    db <- next_dose(b0, current = cs$cur, n_pts = cs$n, n_tox = cs$y)
    expect_identical(di[c("decision", "next_dose", "reason")], db[c("decision", "next_dose", "reason")])
  }
})

test_that("select_mtd for iBOIN is BOIN's selection", {
  d <- iboin_design(0.3, skeleton = c(0.05, 0.1, 0.2, 0.3, 0.4), n0 = 5, n_cohorts = 10,
                    extrasafe = TRUE)
  b <- boin_design(0.3, n_cohorts = 10, extrasafe = TRUE)
  n <- list(c(3, 3, 15, 9, 0), c(3, 0, 0, 0, 0), c(6, 12, 9, 3, 0))
  y <- list(c(0, 0, 4, 4, 0), c(2, 0, 0, 0, 0), c(0, 2, 5, 3, 0))
  for (k in seq_along(n)) {
    si <- select_mtd(d, n_pts = n[[k]], n_tox = y[[k]])
    sb <- select_mtd(b, n_pts = n[[k]], n_tox = y[[k]])
    expect_identical(si$mtd, sb$mtd)
    expect_identical(si$table, sb$table)
    expect_identical(si$design_name, "iBOIN")
  }
})

test_that("iBOIN design prints its dose-specific table", {
  d <- iboin_design(0.3, skeleton = c(0.15, 0.3, 0.45), n0 = 3, n_cohorts = 2, n_earlystop = 6)
  out <- capture.output(print(d))
  expect_match(out, "Skeleton 0.15, 0.3, 0.45; prior effective sample size n0 = 3 (interval prior)",
               all = FALSE, fixed = TRUE)
  pr <- d$tables$prior
  expect_match(out, sprintf("dose 2: %.3f / %.3f / %.3f", pr[2, 1], pr[2, 2], pr[2, 3]),
               all = FALSE, fixed = TRUE)
  for (j in 1:3) {
    expect_match(out, sprintf("^Dose %d: escalate if # of DLTs <=\\s+%s$", j,
                              paste(ifelse(d$tables$b_e[j, ] < 0, "NA", d$tables$b_e[j, ]),
                                    collapse = "\\s+")), all = FALSE)
  }
  expect_match(out, "^Any dose: eliminate if # of DLTs >=\\s+NA\\s+NA\\s+3\\s+3\\s+4\\s+4$",
               all = FALSE)
})

test_that("iBOIN arguments are checked with clear messages", {
  sk <- c(0.05, 0.1, 0.2, 0.3, 0.45)
  expect_error(iboin_design(0, sk, 3, 10), "`target` must be a single number strictly between 0")
  expect_error(iboin_design(0.3, c(0.1, 1, 0.3), 3, 10),
               "`skeleton` must be a numeric vector of prior DLT rates strictly between 0 and 1")
  expect_error(iboin_design(0.3, c(0.1, NA), 3, 10), "`skeleton` must be a numeric vector")
  expect_error(iboin_design(0.3, "0.3", 3, 10), "`skeleton` must be a numeric vector")
  expect_error(iboin_design(0.3, c(0.1, 0.3, 0.2), 3, 10),
               "`skeleton` must not decrease from one dose to the next, but dose 3 has 0.2 after 0.3\\.")
  expect_error(iboin_design(0.3, sk, -1, 10), "`n0` must be a single number at least 0, not -1\\.")
  expect_error(iboin_design(0.3, sk, Inf, 10), "`n0` must be a single number at least 0")
  expect_error(iboin_design(0.3, sk, 3, 0), "`n_cohorts`")
  expect_error(iboin_design(0.3, sk, 3, 10, cohort_size = 1.5), "`cohort_size`")
  expect_error(iboin_design(0.3, sk, 3, 10, start_dose = 6),
               "`start_dose` must be a single whole number from 1 to 5, not 6\\.")
  expect_error(iboin_design(0.3, sk, 3, 10, n_earlystop = 0), "`n_earlystop`")
  expect_error(iboin_design(0.3, sk, 3, 10, p_saf = 0.4), "`p_saf`")
  expect_error(iboin_design(0.3, sk, 3, 10, p_tox = 1), "`p_tox`")
  expect_error(iboin_design(0.3, sk, 3, 10, cutoff_eli = 0.2),
               "`cutoff_eli` must be high enough that a dose without DLTs")
  expect_error(iboin_design(0.3, sk, 3, 10, extrasafe = "yes"), "`extrasafe`")
  expect_error(iboin_design(0.3, sk, 3, 10, offset = -0.1), "`offset`")
  expect_error(iboin_design(0.3, sk, 3, 10, earlystop_regardless = NA), "`earlystop_regardless`")
  expect_error(iboin_design(0.3, sk, 3, 10, max_n = 0.5), "`max_n`")
  expect_error(iboin_design(0.3, sk, 3, 10, bound_mtd = NULL), "`bound_mtd`")
  expect_error(iboin_design(0.3, sk, 3, 10, min_n_mtd = NA), "`min_n_mtd`")
  expect_error(iboin_design(0.3, sk, 3, 10, prior_method = "mtd"),
               "`prior_method` must be one of \"interval\", \"pseudo_data\", not \"mtd\"\\.")

  d <- iboin_design(0.3, sk, 3, 10)
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3, 0.4), n_sims = 10),
               "`true_tox` must be of length 5 \\(one value per dose\\)")
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3, 0.4, 1.2), n_sims = 10),
               "`true_tox[5]` must be a probability in [0, 1], not 1.2.", fixed = TRUE)
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3, 0.4, 0.5), n_sims = 1.5), "`n_sims`")
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3, 0.4, 0.5), seed = 1.5), "`seed`")
  expect_error(simulate_oc(d, c(0.1, 0.2, 0.3, 0.4, 0.5), progress = "no"), "`progress`")
  expect_error(next_dose(d, current = 6, n_pts = rep(3, 5), n_tox = rep(0, 5)),
               "`current` must be a single whole number from 1 to 5")
  expect_error(next_dose(d, current = 1, n_pts = rep(3, 4), n_tox = rep(0, 4)),
               "`n_pts` must be of length 5")
  expect_error(next_dose(d, current = 2, n_pts = c(3, 0, 0, 0, 0), n_tox = rep(0, 5)),
               "`n_pts` must count at least one patient at the current dose 2")
  expect_error(select_mtd(d, n_pts = rep(3, 5), n_tox = c(4, 0, 0, 0, 0)),
               "`n_tox` must not exceed `n_pts` at any dose, but dose 1 has 4 events among 3")
  expect_error(select_mtd(d, n_pts = rep(3, 6), n_tox = rep(0, 6)), "`n_pts` must be of length 5")
})
