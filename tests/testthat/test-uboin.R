# uBOIN: the engine against the reference model, the decision tables, the OBD selection, the
# outcome scenarios and the R API's checks.

# Engine inputs of a design for a scenario.
ub_cfg <- function(design, prob) {
  tab <- design$tables
  list(prob = unname(prob), n_cohorts = design$n_cohorts, cohort_size = design$cohort_size,
       start_dose = design$start_dose, n_stage1 = design$n_stage1, n_cap = design$n_cap,
       u = design$utility, m = design$prior_count, N = tab$n_max, elim = tab$elim_table,
       tox_reject = tab$tox_reject, eff_reject = tab$eff_reject, b_e = tab$b_e, b_d = tab$b_d)
}

# Arbitrary sparse tables: exercise branches the published tables rarely reach (staying at an
# eliminated dose, rejection at small n, boundaries that are not monotone).
ub_random_cfg <- function(seed, J, n_cohorts, cohort_size, start_dose, n_stage1, n_cap) {
  set.seed(seed)
  N <- min(n_cap + cohort_size - 1, n_cohorts * cohort_size)
  cells <- (N + 1)^2
  p <- matrix(stats::rexp(J * 4), J, 4)
  list(prob = p / rowSums(p), n_cohorts = n_cohorts, cohort_size = cohort_size,
       start_dose = start_dose, n_stage1 = n_stage1, n_cap = n_cap,
       u = round(stats::runif(4, 0, 100), 3), m = 0.3, N = N,
       elim = as.integer(stats::runif(cells) < 0.08),
       tox_reject = as.integer(stats::runif(cells) < 0.1),
       eff_reject = as.integer(stats::runif(cells) < 0.1),
       b_e = sample(0:2, N, replace = TRUE), b_d = sample(1:3, N, replace = TRUE))
}

ub_prob <- function(tox, eff, psi = 0) uboin_outcome_prob(tox, eff, psi)

ub_configs <- function() {
  std <- uboin_design(0.3, 0.25, n_cohorts = 12, n_stage1 = 9, n_cap = 21)
  list(
    standard = ub_cfg(std, ub_prob(c(0.05, 0.1, 0.25, 0.4), c(0.1, 0.3, 0.5, 0.55), 0.8)),
    # A stage-1 limit above the cap, which the design refuses: the engine never reaches stage 2.
    no_stage2 = utils::modifyList(
      ub_cfg(uboin_design(0.3, 0.25, n_cohorts = 10, n_stage1 = 9, n_cap = 12),
             ub_prob(c(0.02, 0.05, 0.1), c(0.2, 0.4, 0.6))), list(n_stage1 = 30L)),
    one_cohort = ub_cfg(uboin_design(0.25, 0.2, n_cohorts = 1, cohort_size = 4, start_dose = 2,
                                     n_stage1 = 4),
                        ub_prob(c(0.1, 0.6, 0.8), c(0.3, 0.5, 0.6))),
    toxic_lowest = ub_cfg(uboin_design(0.3, 0.2, n_cohorts = 8),
                          ub_prob(c(0.7, 0.8), c(0.5, 0.5), -0.5)),
    futile = ub_cfg(uboin_design(0.3, 0.3, n_cohorts = 8, n_stage1 = 3, cutoff_eff = 0.7),
                    ub_prob(c(0.05, 0.1, 0.15), c(0, 0.02, 0.05))),
    equal_utility = ub_cfg(uboin_design(0.3, 0.1, n_cohorts = 14, cohort_size = 2,
                                        start_dose = 2, n_stage1 = 4, n_cap = 16,
                                        utility = c(50, 50, 50, 50)),
                           ub_prob(c(0.05, 0.1, 0.2, 0.3), c(0.3, 0.3, 0.3, 0.3))),
    explore_from_top = ub_cfg(uboin_design(0.3, 0.2, n_cohorts = 16, cohort_size = 1,
                                           start_dose = 3, n_stage1 = 2, n_cap = 8,
                                           prior_count = 0.25),
                              rbind(c(0, 0.5, 0, 0.5), c(0.1, 0.6, 0, 0.3), c(0.2, 0.4, 0.1, 0.3),
                                    c(0, 0, 0.5, 0.5), c(0.3, 0.3, 0.2, 0.2))),
    single_dose = ub_cfg(uboin_design(0.3, 0.2, n_cohorts = 6, n_stage1 = 6, n_cap = 12),
                         ub_prob(0.3, 0.4)),
    random_tables = ub_random_cfg(11, J = 5, n_cohorts = 15, cohort_size = 2, start_dose = 1,
                                  n_stage1 = 4, n_cap = 10),
    random_tables_2 = ub_random_cfg(12, J = 4, n_cohorts = 10, cohort_size = 3, start_dose = 3,
                                    n_stage1 = 6, n_cap = 30)
  )
}

test_that("the simulation matches the reference model trial by trial", {
  stops <- integer()
  stage2 <- logical()
  cfgs <- ub_configs()
  for (nm in names(cfgs)) {
    cfg <- cfgs[[nm]]
    set.seed(100)
    native <- native_uboin_simulate(150L, cfg)
    after_native <- runif(1)
    set.seed(100)
    ref <- ref_uboin_simulate(150L, cfg)
    after_ref <- runif(1)
    expect_identical(native, ref, label = nm)
    expect_identical(after_native, after_ref, label = paste(nm, "uniforms consumed"))
    sel <- Dosewright:::uboin_select_cpp(native$n_outcome, native$eliminated, cfg$u, cfg$m,
                                         cfg$N, cfg$tox_reject, cfg$eff_reject)
    expect_identical(sel, ref_uboin_select(native$n_outcome, native$eliminated, cfg$u, cfg$m,
                                           cfg$N, cfg$tox_reject, cfg$eff_reject), label = nm)
    stops <- c(stops, native$stop_code)
    stage2 <- c(stage2, native$stage2)
  }
  # The table of configurations reaches every ending and both stages.
  expect_setequal(unique(stops), 0:3)
  expect_setequal(unique(stage2), c(FALSE, TRUE))
})

test_that("configurations behave as their edge cases say", {
  cf <- ub_configs()
  set.seed(1)
  s <- native_uboin_simulate(200L, cf$no_stage2)
  expect_false(any(s$stage2))
  expect_true(all(s$stop_code %in% c(0L, 1L)))
  s <- native_uboin_simulate(200L, cf$one_cohort)
  expect_true(all(s$cohorts_used == 1L & s$stop_code %in% c(0L, 2L)))
  expect_true(all(apply(s$n_outcome, 1, sum) == 4L))
  expect_true(all(s$n_outcome[, c(1, 3), ] == 0L))
  s <- native_uboin_simulate(200L, cf$toxic_lowest)
  expect_true(any(s$stop_code == 2L))
  expect_true(all(s$eliminated[s$stop_code == 2L, ]))
  s <- native_uboin_simulate(0L, cf$standard)
  expect_identical(dim(s$n_outcome), c(0L, 4L, 4L))
  expect_identical(dim(s$eliminated), c(0L, 4L))
  expect_length(s$stop_code, 0L)
})

test_that("the OBD selection follows its rules on small cases", {
  d <- uboin_design(0.3, 0.25, n_cohorts = 10)
  near <- uboin_design(0.3, 0.25, n_cohorts = 10, utility = c(60, 100, 0, 40 + 1e-11))
  cases <- list(
    # Exact tie (140 points each over 3 patients): the lower dose.
    list(d, rbind(c(0, 1, 1, 1), c(1, 0, 0, 2), c(0, 0, 0, 0)), NULL, 1L),
    # Dose 2 is larger only beyond the tenth decimal: still a tie.
    list(near, rbind(c(0, 1, 1, 1), c(1, 0, 0, 2)), NULL, 1L),
    # The best dose is eliminated: the next best.
    list(d, rbind(c(0, 2, 0, 4), c(1, 5, 0, 0), c(0, 3, 0, 3)), c(FALSE, TRUE, TRUE), 1L),
    list(d, rbind(c(0, 2, 0, 4), c(1, 5, 0, 0), c(0, 3, 0, 3)), NULL, 2L),
    # Too toxic: 3 DLTs in 3 patients.
    list(d, rbind(c(0, 1, 0, 2), c(3, 0, 0, 0)), NULL, 1L),
    # Futile: no response in 9 patients, even with the better utility.
    list(uboin_design(0.3, 0.25, n_cohorts = 10, utility = c(0, 10, 0, 100)),
         rbind(c(0, 3, 0, 6), c(0, 0, 0, 9)), NULL, 1L),
    # Untried doses are never admissible.
    list(d, rbind(c(0, 0, 0, 3), c(0, 0, 0, 0)), NULL, 1L),
    list(d, rbind(c(0, 0, 0, 0), c(0, 0, 0, 0)), NULL, NA_integer_),
    # Nothing admissible.
    list(d, rbind(c(3, 0, 0, 0), c(0, 0, 3, 0)), NULL, NA_integer_)
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    res <- select_obd(cs[[1]], cs[[2]], eliminated = cs[[3]])
    expect_identical(res$obd, cs[[4]], label = sprintf("case %d", k))
    N <- cs[[1]]$tables$n_max
    ref <- ref_uboin_select(array(as.integer(cs[[2]]), c(1, dim(cs[[2]]))),
                            matrix(res$table$eliminated, 1), cs[[1]]$utility,
                            cs[[1]]$prior_count, N, cs[[1]]$tables$tox_reject,
                            cs[[1]]$tables$eff_reject)
    expect_identical(res$obd, ref$obd)
    expect_identical(res$table$utility, as.vector(ref$utility))
  }
  # Without rounding the near tie would have gone to dose 2.
  res <- select_obd(near, rbind(c(0, 1, 1, 1), c(1, 0, 0, 2)))
  expect_gt(res$table$utility[2], res$table$utility[1])
  # An untried dose reports the prior mean utility.
  res <- select_obd(d, rbind(c(0, 1, 1, 1), c(0, 0, 0, 0)))
  expect_equal(res$table$utility[2], mean(d$utility))
  expect_equal(res$table$utility[1], (0.5 * 60 + 1.5 * 100 + 1.5 * 0 + 1.5 * 40) / 5)
  expect_false(res$table$admissible[2])
  # Default elimination: the first dose meeting the rule and every dose above it.
  res <- select_obd(d, rbind(c(0, 1, 0, 5), c(2, 0, 2, 0), c(0, 3, 0, 0)))
  expect_identical(res$table$eliminated, c(FALSE, TRUE, TRUE))
  expect_match(select_obd(d, rbind(c(3, 0, 1, 0), c(0, 0, 0, 0)))$reason, "lowest dose")
  # Posterior probabilities shown with the selection.
  res <- select_obd(d, rbind(c(1, 2, 1, 2), c(0, 1, 0, 0)))
  expect_equal(res$table$p_too_toxic, 1 - pbeta(0.3, c(3, 1), c(5, 2)))
  expect_equal(res$table$p_futile, pbeta(0.25, c(4, 2), c(4, 1)))
})

test_that("select_obd() handles counts beyond the design's tables", {
  d <- uboin_design(0.3, 0.25, n_cohorts = 2, n_stage1 = 2, n_cap = 3)
  expect_identical(d$tables$n_max, 5L)
  res <- select_obd(d, rbind(c(2, 10, 1, 7), c(1, 2, 2, 0)))
  expect_identical(res$obd, 1L)
  expect_identical(res$table$admissible, c(TRUE, TRUE))
})

test_that("the decision tables follow their formulas", {
  d <- uboin_design(0.25, 0.3, n_cohorts = 10, cohort_size = 3, n_cap = 12, prior_count = 0.3,
                    cutoff_eli = 0.9, cutoff_tox = 0.85, cutoff_eff = 0.8)
  tab <- d$tables
  N <- 14L
  expect_identical(tab$n_max, N)
  lam <- boin_boundaries(0.25)
  expect_identical(tab$b_e, as.integer(floor(seq_len(N) * lam[["lambda_e"]] + 1e-10)))
  expect_identical(tab$b_d, as.integer(ceiling(seq_len(N) * lam[["lambda_d"]] - 1e-10)))
  for (n in 0:N) {
    for (x in 0:n) {
      el <- n >= 3 && 1 - pbeta(0.25, x + 1, n - x + 1) > 0.9
      tox <- 1 - pbeta(0.25, 0.6 + x, 0.6 + n - x) > 0.85
      fut <- pbeta(0.3, 0.6 + n - x, 0.6 + x) > 0.8  # x non-responders
      expect_identical(ref_ub_cell(tab$elim_table, N, n, x), as.integer(el))
      expect_identical(ref_ub_cell(tab$tox_reject, N, n, x), as.integer(tox))
      expect_identical(ref_ub_cell(tab$eff_reject, N, n, x), as.integer(fut))
    }
  }
  expect_length(tab$elim_table, (N + 1)^2)
  # Published BOIN boundaries for a target of 0.3.
  d3 <- uboin_design(0.3, 0.2, n_cohorts = 10)
  expect_equal(round(unname(c(d3$lambda_e, d3$lambda_d)), 3), c(0.236, 0.359))
  expect_identical(uboin_design(0.3, 0.2, n_cohorts = 4, n_cap = 100)$tables$n_max, 12L)
})

test_that("uboin_outcome_prob() joins the marginals by the Gumbel model", {
  pt <- c(0, 0.1, 0.3, 1)
  pe <- c(0.2, 0.5, 0.9, 0.4)
  for (psi in c(-40, -1, 0, 0.7, 40)) {
    p <- uboin_outcome_prob(pt, pe, psi)
    expect_equal(unname(rowSums(p)), rep(1, 4))
    expect_true(all(p >= 0))
    expect_equal(unname(p[, 1] + p[, 3]), pt)
    expect_equal(unname(p[, 1] + p[, 2]), pe)
  }
  p <- uboin_outcome_prob(0.3, 0.5, 1)
  a <- 0.3 * 0.7 * 0.5 * 0.5 * (exp(1) - 1) / (exp(1) + 1)
  expect_equal(unname(p[1, ]), c(0.15 + a, 0.35 - a, 0.15 - a, 0.35 + a))
  expect_equal(unname(uboin_outcome_prob(0.2, 0.6)[1, ]), c(0.12, 0.48, 0.08, 0.32))
})

test_that("simulate_oc() runs the engine in chunks and summarises it", {
  d <- uboin_design(0.3, 0.25, n_cohorts = 6, n_stage1 = 6, n_cap = 12)
  tox <- c(0.05, 0.15, 0.3)
  eff <- c(0.2, 0.4, 0.5)
  oc <- simulate_oc(d, true_tox = tox, true_eff = eff, psi = 0.5, n_sims = 1500, seed = 7,
                    progress = FALSE, keep_trials = TRUE)
  set.seed(7)
  native <- native_uboin_simulate(1500L, ub_cfg(d, uboin_outcome_prob(tox, eff, 0.5)))
  for (nm in names(native)) expect_identical(oc$trials[[nm]], native[[nm]], label = nm)
  oc2 <- simulate_oc(d, outcome_prob = uboin_outcome_prob(tox, eff, 0.5), n_sims = 1500,
                     seed = 7, progress = FALSE, keep_trials = TRUE)
  expect_identical(oc2$trials, oc$trials)
  expect_s3_class(oc, c("uboin_oc", "dw_oc"))
  expect_identical(oc$selection_name, "OBD")
  expect_equal(sum(oc$doses$selected_pct) + sum(oc$no_selection$pct), 100)
  expect_equal(sum(oc$stopping$pct), 100)
  expect_equal(oc$doses$Patients_mean, unname(colMeans(apply(native$n_outcome, c(1, 2), sum))))
  expect_equal(oc$doses$DLTs_mean, colMeans(native$n_outcome[, , 1] + native$n_outcome[, , 3]))
  expect_equal(oc$doses$`True utility`,
               as.vector(uboin_outcome_prob(tox, eff, 0.5) %*% c(60, 100, 0, 40)))
  expect_equal(oc$extra$stage2[1], 100 * mean(native$stage2))
  expect_identical(is.na(oc$trials$obd), oc$trials$reason > 0L)
  expect_output(print(oc), "Trials reaching stage 2")
  expect_output(print(oc), "OBD selected %")
  # The seed leaves the caller's stream alone.
  set.seed(3)
  before <- .Random.seed
  simulate_oc(d, true_tox = tox, true_eff = eff, n_sims = 10, seed = 1, progress = FALSE)
  expect_identical(.Random.seed, before)
})

test_that("print methods show the design and the selection", {
  d <- uboin_design(0.3, 0.25, n_cohorts = 5, n_stage1 = 6, n_cap = 9)
  out <- capture.output(print(d))
  expect_true(any(grepl("Stage 2 starts|until a dose has 6 patients", out)))
  expect_true(any(grepl("^No DLT +100 +40$", out)))
  expect_true(any(grepl("^DLT +60 +0$", out)))
  # Escalation row for n = 1..5 with lambda_e = 0.2365: 0 0 0 0 1.
  expect_true(any(grepl("^Escalate if # of DLTs <= +0 +0 +0 +0 +1 ", out)))
  expect_true(any(grepl("^Too toxic if # of DLTs >= +NA +2 +3 ", out)))
  expect_output(print(d, n_show = 3), "Futile if # of responses <= +NA +NA +NA$")
  sel <- select_obd(d, rbind(c(0, 1, 0, 5), c(1, 3, 1, 1), c(0, 0, 0, 0)))
  expect_output(print(sel), "Selected OBD: dose 2")
  expect_output(print(sel), "p_too_toxic = P\\(DLT rate > target")
  none <- select_obd(d, rbind(c(0, 0, 3, 0), c(0, 0, 0, 0)))
  expect_output(print(none), "No OBD selected: the lowest dose is eliminated as too toxic.")
})

test_that("validation errors name the argument", {
  ok <- function(...) {
    args <- list(target = 0.3, min_eff = 0.2, n_cohorts = 10)
    args[names(list(...))] <- list(...)
    do.call(uboin_design, args)
  }
  d <- ok()
  p <- uboin_outcome_prob(c(0.1, 0.2), c(0.3, 0.4))
  cases <- list(
    list(quote(ok(target = 1.2)),
         "`target` must be a single number strictly between 0 and 1, not 1.2."),
    list(quote(ok(min_eff = 0)),
         "`min_eff` must be a single number strictly between 0 and 1, not 0."),
    list(quote(ok(n_cohorts = 0)),
         "`n_cohorts` must be a single whole number from 1 to 1000, not 0."),
    list(quote(ok(cohort_size = 2.5)), "`cohort_size` must be a single whole number from 1 to 100"),
    list(quote(ok(n_cohorts = 500, cohort_size = 3)), "at most 1000 patients, not 1500"),
    list(quote(ok(start_dose = 0)), "`start_dose` must be a single whole number of at least 1"),
    list(quote(ok(n_stage1 = NA)),
         "`n_stage1` must be a single whole number of at least 1, not NA."),
    list(quote(ok(n_cap = -1)), "`n_cap` must be a single whole number of at least 1"),
    list(quote(ok(utility = c(60, 100, 0))), "`utility` must be a numeric vector of 4 scores"),
    list(quote(ok(utility = c(60, 120, 0, 40))), "`utility` must be a numeric vector of 4 scores"),
    list(quote(ok(prior_count = 0)), "`prior_count` must be a single number in \\(0, 100\\]"),
    list(quote(ok(p_saf = 0.4)), "`p_saf` must be a single number strictly between 0 and 0.3"),
    list(quote(ok(cutoff_eli = 1)),
         "`cutoff_eli` must be a single number strictly between 0 and 1"),
    list(quote(ok(cutoff_tox = "a")), "`cutoff_tox` must be a single number strictly between"),
    list(quote(ok(cutoff_eff = 1.5)), "`cutoff_eff` must be a single number strictly between"),
    list(quote(ok(cutoff_eli = 0.2)), "`cutoff_eli` must be high enough that a dose without DLTs"),
    list(quote(ok(cutoff_tox = 0.4)), "`cutoff_tox` must be high enough that a dose without DLTs"),
    list(quote(ok(min_eff = 0.8, cutoff_eff = 0.5)),
         "`cutoff_eff` must be high enough that a dose where every patient responded"),
    list(quote(uboin_outcome_prob(c(0.1, 1.2), c(0.3, 0.4))),
         "`true_tox\\[2\\]` must be a probability in \\[0, 1\\], not 1.2"),
    list(quote(uboin_outcome_prob(c(0.1, 0.2), 0.3)), "`true_eff` must be of length 2"),
    list(quote(uboin_outcome_prob(0.1, 0.3, psi = Inf)),
         "`psi` must be a single number that is finite"),
    list(quote(simulate_oc(d, outcome_prob = p, true_tox = c(0.1, 0.2))), "not both"),
    list(quote(simulate_oc(d, true_tox = c(0.1, 0.2))), "Give the scenario as `outcome_prob`"),
    list(quote(simulate_oc(d, outcome_prob = p[, 1:3])), "`outcome_prob` must be a numeric matrix"),
    list(quote(simulate_oc(d, outcome_prob = c(0.1, 0.2, 0.3, 0.4))),
         "`outcome_prob` must be a numeric matrix"),
    list(quote(simulate_oc(d, outcome_prob = p * 0.9)), "row 1 sums to 0.9"),
    list(quote(simulate_oc(d, outcome_prob = p, n_sims = -1)),
         "`n_sims` must be a single whole number from 1 to 2147483647, not -1."),
    list(quote(simulate_oc(d, outcome_prob = p, seed = "a")),
         "`seed` must be a single whole number"),
    list(quote(simulate_oc(d, outcome_prob = p, progress = NA)),
         "`progress` must be TRUE or FALSE"),
    list(quote(simulate_oc(ok(start_dose = 3), outcome_prob = p)),
         "`start_dose` of the design \\(3\\) must be one of the 2 doses"),
    list(quote(select_obd(d, c(1, 2, 0, 0))), "`n_outcome` must be a matrix of whole numbers"),
    list(quote(select_obd(d, matrix(1, 2, 3))), "`n_outcome` must be a matrix of whole numbers"),
    list(quote(select_obd(d, matrix(-1, 2, 4))), "`n_outcome` must be a matrix of whole numbers"),
    list(quote(select_obd(d, matrix(0.5, 2, 4))), "`n_outcome` must be a matrix of whole numbers"),
    list(quote(select_obd(d, matrix(c(300, 0), 2, 4))),
         "at most 1000 patients at a dose, not 1200 \\(dose 1\\)"),
    list(quote(select_obd(d, matrix(1, 2, 4), eliminated = TRUE)),
         "`eliminated` must be a logical vector of length 2"),
    list(quote(select_obd(d, matrix(1, 2, 4), eliminated = c(NA, TRUE))),
         "`eliminated` must be a logical vector"),
    list(quote(print(d, n_show = 0)), "`n_show` must be a single whole number from 1 to")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = FALSE, class = "dw_error")
})
