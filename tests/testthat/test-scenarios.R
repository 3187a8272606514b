# Several designs under several scenarios: random streams per block, identical results whatever
# the plan and the chunking, errors naming the design and scenario, and the tidy summaries.

sc_boin <- boin_design(target = 0.3, n_cohorts = 6, cohort_size = 3)
sc_tite <- tite_boin_design(target = 0.3, n_cohorts = 6, cohort_size = 3, dlt_window = 28,
                            accrual_rate = 14)
sc_scen <- list(low = list(true_tox = c(0.05, 0.12, 0.3, 0.5)),
                high = list(true_tox = c(0.2, 0.42, 0.55, 0.7)))
sc_designs <- list(BOIN = sc_boin, `TITE-BOIN` = sc_tite)

# The documented streams: design and scenario k takes the k-th L'Ecuyer-CMRG stream after the
# seed, and its blocks the successive substreams of that stream.
sc_block_streams <- function(seed, k, n_blocks) {
  old_kind <- RNGkind()
  on.exit(RNGkind(old_kind[1], old_kind[2], old_kind[3]))
  set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
  s <- .Random.seed
  for (i in seq_len(k)) s <- parallel::nextRNGStream(s)
  out <- vector("list", n_blocks)
  for (b in seq_len(n_blocks)) out[[b]] <- s <- parallel::nextRNGSubStream(s)
  out
}

test_that("every block of trials runs on its own stream derived from the seed", {
  n <- 2300L
  res <- simulate_scenarios(sc_designs, sc_scen, n_sims = n, seed = 11, keep_trials = TRUE,
                            progress = FALSE)
  expect_s3_class(res, "dw_scenarios")
  expect_identical(res$block_size, c(BOIN = 1000L, `TITE-BOIN` = 1000L))
  # Design 2 (TITE-BOIN, its own generator) under scenario 1, pair number 3: each block is
  # simulate_oc() on the block's stream, whose seed for the design's generator comes first.
  streams <- sc_block_streams(11, 3L, 3L)
  old <- if (exists(".Random.seed", globalenv())) .Random.seed
  on.exit(if (!is.null(old)) assign(".Random.seed", old, envir = globalenv()))
  blocks <- lapply(seq_along(streams), function(b) {
    assign(".Random.seed", streams[[b]], envir = globalenv())
    simulate_oc(sc_tite, true_tox = sc_scen$low$true_tox, n_sims = c(1000, 1000, 300)[b],
                progress = FALSE, keep_trials = TRUE)$trials
  })
  got <- res$oc$`TITE-BOIN`$low
  expect_identical(got$trials, Dosewright:::bind_trials(blocks))
  expect_identical(got$n_sims, n)
  # BOIN (R's stream only) under scenario 2: pair number 2.
  streams <- sc_block_streams(11, 2L, 3L)
  first <- {
    assign(".Random.seed", streams[[1]], envir = globalenv())
    simulate_oc(sc_boin, true_tox = sc_scen$high$true_tox, n_sims = 1000, progress = FALSE,
                keep_trials = TRUE)$trials
  }
  expect_identical(lapply(first, function(x) if (is.null(dim(x))) x[1:1000] else x),
                   lapply(res$oc$BOIN$high$trials, function(x) {
                     if (is.null(dim(x))) x[1:1000] else x[1:1000, , drop = FALSE]
                   }))
  # The summaries are those of the kept trials.
  tr <- res$oc$BOIN$high$trials
  expect_equal(res$oc$BOIN$high$doses$selected_pct,
               100 * tabulate(tr$mtd, 4) / n)
  expect_equal(res$oc$BOIN$high$doses$Patients_mean, colMeans(tr$n_pts))
})

test_that("results do not depend on the chunk size, and the session's generator is kept", {
  suppressWarnings(RNGkind("Mersenne-Twister", "Inversion", "Rounding"))
  on.exit(suppressWarnings(RNGkind("default", "default", "default")), add = TRUE)
  suppressWarnings(set.seed(3))
  before <- .Random.seed
  runs <- lapply(list(NULL, 1, 2000, 1e6), function(cs) {
    simulate_scenarios(sc_designs, sc_scen, n_sims = 2300, seed = 5, chunk_size = cs,
                       progress = FALSE)
  })
  for (r in runs[-1]) expect_identical(r, runs[[1]])
  expect_identical(.Random.seed, before)
  expect_identical(RNGkind(), c("Mersenne-Twister", "Inversion", "Rounding"))
  # Without a seed, one is drawn from the session's stream, which makes the call reproducible.
  set.seed(9)
  a <- simulate_scenarios(sc_boin, sc_scen[1], n_sims = 50, progress = FALSE)
  set.seed(9)
  b <- simulate_scenarios(sc_boin, sc_scen[1], n_sims = 50, progress = FALSE)
  expect_identical(a, b)
  expect_identical(a$designs, "BOIN")
  # A different seed gives different trials.
  c2 <- simulate_scenarios(sc_designs, sc_scen, n_sims = 2300, seed = 6, progress = FALSE)
  expect_false(identical(c2$oc$BOIN$low$doses, runs[[1]]$oc$BOIN$low$doses))
})

test_that("two multisession workers give the same result as the session", {
  skip_on_cran()
  skip_if_not_installed("future")
  cb <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 2,
                           n_cohorts = 4, resp_model = "logistic", n_draws = 50)
  cb_scen <- list(grid = list(true_tox = matrix(c(0.1, 0.2, 0.25, 0.4), 2),
                              true_eff = matrix(c(0.2, 0.3, 0.4, 0.5), 2)))
  args <- list(n_sims = 2100, seed = 21, chunk_size = 1000, progress = FALSE)
  seq_res <- do.call(simulate_scenarios, c(list(sc_designs, sc_scen), args))
  seq_cb <- do.call(simulate_scenarios, c(list(list(cb = cb), cb_scen), args))
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  par_res <- do.call(simulate_scenarios, c(list(sc_designs, sc_scen), args))
  par_cb <- do.call(simulate_scenarios, c(list(list(cb = cb), cb_scen), args))
  expect_identical(par_res, seq_res)
  expect_identical(par_cb, seq_cb)
})

test_that("progress reporting leaves the result unchanged", {
  quiet <- simulate_scenarios(sc_boin, sc_scen, n_sims = 1500, seed = 2, progress = FALSE)
  utils::capture.output(type = "message", {
    shown <- simulate_scenarios(sc_boin, sc_scen, n_sims = 1500, seed = 2, progress = TRUE)
  })
  expect_identical(shown, quiet)
})

test_that("an error while simulating names the design and the scenario", {
  # A fault of the engine in one design and scenario, inside the task that runs it.
  real <- Dosewright:::oc_chunk
  utils::assignInNamespace("oc_chunk", function(plan, n, seed = NULL) {
    if (plan$truth[[1]][1] == 0.2 && plan$seeded) stop("the engine failed")
    real(plan, n, seed)
  }, "Dosewright")
  on.exit(utils::assignInNamespace("oc_chunk", real, "Dosewright"))
  expect_error(simulate_scenarios(sc_designs, sc_scen, n_sims = 20, seed = 1, progress = FALSE),
               "Design \"TITE-BOIN\", scenario \"high\": the engine failed", fixed = TRUE)
})

test_that("bad arguments stop with a message naming them", {
  ok <- list(designs = sc_designs, scenarios = sc_scen, n_sims = 10, seed = 1, progress = FALSE)
  changed <- sc_boin
  changed$target <- 0.25
  cases <- list(
    list(list(designs = NULL), "`designs` must be a design or a non-empty named list of designs"),
    list(list(designs = list()), "`designs` must be a design or a non-empty named list"),
    list(list(designs = list(A = 1)), "`designs[[1]]` must be a design object"),
    list(list(designs = list(A = sc_boin, A = sc_tite)),
         "`designs` must have distinct names; \"A\" is used twice."),
    list(list(designs = list(sc_boin, sc_tite)),
         "`designs` must name every design; element 1 has no name."),
    list(list(designs = list(A = changed)),
         "`designs[[1]]`: `design` was changed after it was built"),
    list(list(scenarios = list()), "`scenarios` must be a non-empty named list of scenarios"),
    list(list(scenarios = list(list(true_tox = 0.1))),
         "`scenarios` must name every scenario; element 1 has no name."),
    list(list(scenarios = list(a = list(true_tox = 0.1), a = list(true_tox = 0.2))),
         "`scenarios` must have distinct names; \"a\" is used twice."),
    list(list(scenarios = list(s = c(0.1, 0.2))),
         "`scenarios[[\"s\"]]` must be a named list of scenario arguments"),
    list(list(scenarios = list(s = list(c(0.1, 0.2)))),
         "`scenarios[[\"s\"]]` must be a named list of scenario arguments"),
    list(list(scenarios = list(s = list(true_tox = 0.1, true_tox = 0.2))),
         "`scenarios[[\"s\"]]` names `true_tox` twice."),
    list(list(scenarios = list(s = list(true_tox = 0.1, n_sims = 5))),
         "`scenarios[[\"s\"]]` must hold only scenario arguments; `n_sims` is an argument"),
    list(list(scenarios = list(s = list(true_tox = c(0.1, 1.2)))),
         "Design \"BOIN\", scenario \"s\": `true_tox[2]`"),
    list(list(scenarios = list(s = list(true_tox = c(0.1, 0.2), true_eff = c(0.1, 0.2)))),
         "Design \"BOIN\", scenario \"s\": Unknown argument `true_eff` in simulate_oc()"),
    list(list(n_sims = 0), "`n_sims` must be a single whole number from 1"),
    list(list(seed = 1.5), "`seed` must be a single whole number"),
    list(list(chunk_size = 0), "`chunk_size` must be a single whole number from 1"),
    list(list(chunk_size = "a"), "`chunk_size` must be a single whole number"),
    list(list(keep_trials = NA), "`keep_trials` must be TRUE or FALSE, not NA."),
    list(list(progress = "yes"), "`progress` must be TRUE or FALSE"),
    list(list(target_doses = 3), "`target_doses` must be NULL or a named list"),
    list(list(target_doses = list(other = 2)),
         "`target_doses` names the scenario \"other\", which `scenarios` does not have."),
    list(list(target_doses = list(low = 0)),
         "`target_doses[[\"low\"]]` must be distinct whole numbers of at least 1 (none for no"),
    list(list(target_doses = list(low = 5)),
         "`target_doses[[\"low\"]]` must be row numbers from 1 to 4 (the doses of design \"BOIN\")")
  )
  for (case in cases) {
    args <- ok
    args[names(case[[1]])] <- case[[1]]
    err <- tryCatch(do.call(simulate_scenarios, args), error = function(e) e)
    expect_s3_class(err, "dw_error")
    expect_true(grepl(case[[2]], conditionMessage(err), fixed = TRUE),
                info = paste(case[[2]], "|", conditionMessage(err)))
  }
  expect_error(simulate_scenarios(sc_boin, sc_scen, nsims = 10, progress = FALSE),
               "Unknown argument `nsims` in simulate_scenarios(); check the spelling.",
               fixed = TRUE)
  res <- simulate_scenarios(sc_boin, sc_scen, n_sims = 10, seed = 1, progress = FALSE)
  expect_error(as.data.frame(res, what = "dose"),
               paste("`what` must be one of \"summary\", \"doses\", \"stopping\", \"overall\",",
                     "not \"dose\"."),
               fixed = TRUE)
  expect_error(plot(res, what = "bars"), "`what` must be one or more of \"correct\"")
})

test_that("the tidy summaries have design and scenario columns and follow the oc tables", {
  b12 <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 6)
  designs <- list(BOIN = sc_boin, BOIN12 = b12)
  scen <- list(
    a = list(true_tox = c(0.05, 0.1, 0.28, 0.32), true_eff = c(0.1, 0.3, 0.5, 0.5)),
    b = list(true_tox = c(0.1, 0.3, 0.5, 0.6), true_eff = c(0.2, 0.5, 0.6, 0.6)))
  # BOIN takes no true_eff: each design gets its own scenarios.
  expect_error(simulate_scenarios(designs, scen, n_sims = 10, seed = 1, progress = FALSE),
               "Design \"BOIN\", scenario \"a\"")
  res <- simulate_scenarios(list(BOIN12 = b12), scen, n_sims = 300, seed = 4, progress = FALSE,
                            target_doses = list(b = c(2, 3)))
  s <- as.data.frame(res)
  expect_named(s, c("design", "scenario", "n_sims", "target", "correct_pct", "correct_se",
                    "target_patients_pct", "overdose_patients_pct", "overdose_select_pct",
                    "no_selection_pct", "sample_size", "sample_size_se"))
  expect_identical(s$scenario, c("a", "b"))
  # Scenario a: the highest true utility; scenario b: the doses given.
  oc <- res$oc$BOIN12$a
  u <- oc$doses$`True utility`
  expect_identical(res$targets$BOIN12$a, which(u == max(u)))
  expect_identical(res$targets$BOIN12$b, c(2L, 3L))
  ocb <- res$oc$BOIN12$b
  expect_equal(s$correct_pct[2], sum(ocb$doses$selected_pct[2:3]))
  expect_equal(s$overdose_patients_pct[2],
               100 * sum(ocb$doses$Patients_mean[3:4]) / ocb$overall$mean[1])
  expect_equal(s$overdose_select_pct[2], sum(ocb$doses$selected_pct[3:4]))
  expect_equal(s$no_selection_pct[2], sum(ocb$no_selection$pct))
  expect_equal(s$sample_size, c(oc$overall$mean[1], ocb$overall$mean[1]))
  d <- as.data.frame(res, what = "doses")
  expect_identical(nrow(d), 8L)
  expect_identical(names(d)[1:4], c("design", "scenario", "dose", "true_dlt_rate"))
  expect_true(all(c("selected_pct", "selected_se", "patients_mean", "true_utility") %in%
                    names(d)))
  expect_equal(d$selected_pct[5:8], ocb$doses$selected_pct)
  st <- as.data.frame(res, what = "stopping")
  expect_identical(names(st), c("design", "scenario", "code", "reason", "pct", "se"))
  # Each result's own long table names its scenario, so tables of several results bind.
  long <- rbind(as.data.frame(res$oc$BOIN12$a), as.data.frame(res$oc$BOIN12$b))
  expect_identical(unique(long$scenario), c("a", "b"))
  # Designs with different tables bind with NA where a column is missing.
  both <- simulate_scenarios(list(BOIN = sc_boin), list(a = scen$a["true_tox"]), n_sims = 20,
                             seed = 1, progress = FALSE)
  mixed <- Dosewright:::scenario_rbind(list(
    Dosewright:::scenario_oc_frame(both$oc$BOIN$a, "BOIN", "a"),
    Dosewright:::scenario_oc_frame(res$oc$BOIN12$a, "BOIN12", "a")))
  expect_identical(nrow(mixed), 8L)
  expect_true(all(is.na(mixed$true_utility[1:4])))
})

test_that("the default target doses follow the design's rule", {
  d <- boin_design(target = 0.3, n_cohorts = 6)
  et <- boin_et_design(target_tox = 0.3, target_eff = 0.4, n_cohorts = 6)
  scen <- list(one = list(true_tox = c(0.1, 0.25, 0.35, 0.5)),
               two = list(true_tox = c(0.1, 0.2, 0.36, 0.5)),
               none = list(true_tox = c(0.45, 0.5, 0.6, 0.7)))
  scen$edge <- list(true_tox = c(0.35, 0.4, 0.5, 0.6))
  r <- simulate_scenarios(d, scen, n_sims = 50, seed = 1, progress = FALSE)
  # Every dose at or above the de-escalation boundary (0.359): no target dose.
  expect_identical(r$targets$BOIN, list(one = c(2L, 3L), two = 3L, none = integer(), edge = 1L))
  s <- as.data.frame(r)
  expect_identical(s$target, c("Dose 2, Dose 3", "Dose 3", "none", "Dose 1"))
  expect_identical(s$correct_pct[3], s$no_selection_pct[3])
  expect_identical(s$target_patients_pct[3], 0)
  escen <- list(plateau = list(true_tox = c(0.05, 0.1, 0.3, 0.45),
                               true_eff = c(0.2, 0.5, 0.5, 0.6)),
                toxic = list(true_tox = c(0.4, 0.5, 0.6, 0.7), true_eff = c(0.2, 0.5, 0.5, 0.6)))
  r <- simulate_scenarios(et, escen, n_sims = 10, seed = 1, progress = FALSE)
  expect_identical(r$targets$`BOIN-ET`, list(plateau = c(2L, 3L), toxic = integer()))
  # A target given as none: the correct decision is to select no dose.
  r <- simulate_scenarios(et, escen, n_sims = 10, seed = 1, progress = FALSE,
                          target_doses = list(plateau = integer()))
  s <- as.data.frame(r)
  expect_identical(s$target, c("none", "none"))
  expect_identical(s$correct_pct, s$no_selection_pct)
})

test_that("the comparison prints side by side and plots", {
  res <- simulate_scenarios(sc_designs, sc_scen, n_sims = 200, seed = 8, progress = FALSE)
  expect_snapshot(print(res))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(res, main = "Two designs"), res)
  expect_identical(plot(res, what = "sample_size"), res)
})
