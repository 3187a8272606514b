# TITE-BOIN: the native trial engine against the reference model, the interim decision rule,
# and the R API.

tite_model_configs <- list(
  boundary_exponential_weibull = tite_ref_args(),
  ess_uniform_accrual_uniform_times = tite_ref_args(tite_rule = 1L, accrual_dist = 1L,
                                                    dlt_time_dist = 1L),
  fixed_accrual_no_pending_allowed = tite_ref_args(accrual_dist = 2L, max_pending_frac = 0),
  weighted_followup_ess = tite_ref_args(tite_rule = 1L, weighted_followup = TRUE,
                                        followup_weights = c(0.1, 0.3, 0.6),
                                        late_dlt_frac = 0.8),
  weighted_followup_boundary = tite_ref_args(weighted_followup = TRUE, accrual_rate = 0.5,
                                             followup_weights = c(0.5, 0.3, 0.2)),
  cap_inside_cohort = tite_ref_args(max_n = 10L, accrual_rate = 1),
  cap_below_first_cohort = tite_ref_args(max_n = 2L, n_sims = 5L),
  cap_zero = tite_ref_args(max_n = 0L, n_sims = 3L),
  earlystop_rule = tite_ref_args(n_earlystop = 9L, true_tox = c(0.3, 0.4, 0.5, 0.6, 0.7),
                                 start_dose = 2L),
  earlystop_regardless = tite_ref_args(n_earlystop = 6L, earlystop_regardless = TRUE,
                                       tite_rule = 1L),
  toxic_extrasafe = tite_ref_args(true_tox = c(0.45, 0.6, 0.75), extrasafe = TRUE,
                                  min_completed = 2L, min_followup_frac = 0.8),
  certain_and_null_doses = tite_ref_args(true_tox = c(0, 0.2, 1, 1), accrual_rate = 2,
                                         accrual_dist = 1L),
  mixed_cohorts_late_start = tite_ref_args(cohort_sizes = c(1L, 2L, 3L, 3L, 1L, 4L),
                                           start_dose = 3L, max_pending_frac = 1,
                                           min_followup_frac = 0, accrual_rate = 3),
  slow_accrual_no_pending = tite_ref_args(accrual_rate = 0.001, accrual_dist = 2L),
  negative_seed = tite_ref_args(accrual_seed = -7, tite_rule = 1L, accrual_rate = 0.3)
)

test_that("the native trial engine follows the reference model draw for draw", {
  for (nm in names(tite_model_configs)) {
    a <- tite_model_configs[[nm]]
    set.seed(11)
    ref <- tite_ref_simulate(a)
    after_ref <- .Random.seed
    set.seed(11)
    got <- tite_native_simulate(a)
    expect_identical(.Random.seed, after_ref, label = nm)
    expect_named(got, c("n_pts", "n_tox", "eliminated", "cohorts_used", "stop_code",
                        "duration", "n_suspensions", "time_suspended"))
    for (k in names(got)) {
      expect_equal(got[[k]], ref[[k]], tolerance = 1e-12, info = paste(nm, k))
      expect_identical(typeof(got[[k]]), typeof(ref[[k]]), info = paste(nm, k))
    }
  }
})

test_that("the configurations reach the switches they are meant to exercise", {
  res <- lapply(tite_model_configs, function(a) {
    set.seed(5)
    tite_native_simulate(a)
  })
  expect_true(all(res$cap_inside_cohort$stop_code == 3L))
  expect_true(all(rowSums(res$cap_inside_cohort$n_pts) == 10L))
  expect_true(all(rowSums(res$cap_below_first_cohort$n_pts) == 2L))
  expect_true(all(rowSums(res$cap_zero$n_pts) == 0L) && all(res$cap_zero$duration == 0))
  expect_true(any(res$earlystop_rule$stop_code == 2L))
  expect_true(all(res$earlystop_regardless$stop_code == 2L))
  expect_true(any(res$toxic_extrasafe$stop_code %in% c(0L, 1L)))
  expect_true(any(res$certain_and_null_doses$eliminated[, 3]))
  expect_true(all(res$boundary_exponential_weibull$n_suspensions > 0))
  # With max_pending_frac = 0 every decision with a pending patient waits.
  expect_true(all(res$fixed_accrual_no_pending_allowed$time_suspended > 0))
  # Arrivals far apart leave nobody pending: no suspension at all.
  expect_true(all(res$slow_accrual_no_pending$n_suspensions == 0L))
  expect_true(all(res$slow_accrual_no_pending$time_suspended == 0))
})

test_that("with nobody pending the trial uses R's stream as BOIN does", {
  a <- tite_ref_args(accrual_rate = 1e-4, accrual_dist = 2L, n_sims = 50L, max_n = 31L,
                     true_tox = c(0.3, 0.45, 0.6, 0.7, 0.8))
  d <- boin_design(0.3, n_cohorts = 10, cohort_size = 3)
  set.seed(2)
  tite <- tite_native_simulate(a)
  set.seed(2)
  boin <- Dosewright:::boin_simulate_cpp(50L, a$true_tox, a$cohort_sizes, 1L, 100L, FALSE, FALSE,
                                         0L, FALSE, 0.3, 0.95, 0.05, a$b_e, a$b_d, a$b_elim,
                                         31L)
  # BOIN also decides (and may eliminate) after the last cohort; TITE-BOIN does not. The counts
  # agree in every trial, flags wherever the trial stopped before its last cohort; a trial that
  # treated every cohort ends with code 4 (BOIN's code 0 there comes from its final decision).
  same <- boin$cohorts_used < 10L
  expect_true(any(same) && any(!same))
  expect_identical(tite$n_pts, boin$n_pts)
  expect_identical(tite$n_tox, boin$n_tox)
  expect_identical(tite$cohorts_used, boin$cohorts_used)
  expect_identical(tite$eliminated[same, ], boin$eliminated[same, ])
  expect_identical(tite$stop_code, ifelse(same, boin$stop_code, 4L))
})

test_that("the arrival stream depends on accrual_seed only, and fixed accrual draws none", {
  a <- tite_ref_args(n_sims = 20L)
  run <- function(seed, ...) {
    set.seed(9)
    tite_native_simulate(modifyList(a, c(list(accrual_seed = seed), list(...))))
  }
  expect_identical(run(1), run(1))
  r1 <- run(1)
  r2 <- run(2)
  expect_false(identical(r1$duration, r2$duration))
  # The first cohort's outcomes come from R's stream alone.
  expect_identical(r1$n_tox[1, 1], r2$n_tox[1, 1])
  expect_identical(run(1, accrual_dist = 2L), run(999, accrual_dist = 2L))
  set.seed(9)
  expect_identical(attr(tite_ref_simulate(modifyList(a, list(accrual_dist = 2L))),
                        "arrival_draws"), 0L)
})

test_that("n_sims = 0 gives empty results", {
  r <- tite_native_simulate(tite_ref_args(n_sims = 0L))
  expect_identical(dim(r$n_pts), c(0L, 5L))
  expect_length(r$duration, 0)
})
