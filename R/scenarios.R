# Several designs under several scenarios in one call, spread over the workers of the user's
# future plan, with one parallel-safe random stream per block of trials.

#' Simulate several designs under several scenarios
#'
#' `simulate_scenarios()` runs the operating characteristics of one or more
#' designs under a set of scenarios (named sets of true probabilities) and
#' returns them as one result: a [dw_oc] object per design and scenario, a
#' tidy data frame with `design` and `scenario` columns, a side-by-side
#' printed summary and comparison plots.
#'
#' **Where it runs.** The trials run through the future framework
#' (`future.apply`), so the user's [future::plan()] decides where: in the
#' session (`plan(sequential)`, the default), on local workers
#' (`plan(multisession)`), on a cluster (`plan(cluster, workers = ...)`) or on
#' a batch scheduler (for example `future.batchtools`). The package never
#' chooses or changes the plan.
#'
#' **Reproducibility.** The trials of each design and scenario are split into
#' blocks of `block_size` trials (1000, or the design's own chunk size if
#' smaller). Every block has a random stream of its own, derived from `seed`
#' with the L'Ecuyer-CMRG generator: design and scenario number `k` (designs
#' outer, scenarios inner) take the `k`-th stream after `seed`
#' ([parallel::nextRNGStream()]) and its blocks the successive substreams of
#' that stream ([parallel::nextRNGSubStream()]); designs with a random
#' generator of their own draw its seed from the block's stream. A block sets
#' its stream, runs, and puts the session's random number generator (kind and
#' state) back as it was. The summaries are added up block by block in block
#' order. The result therefore depends only on `seed`, `n_sims`, the designs
#' and the scenarios: it is bit-identical whatever the plan, the number of
#' workers and `chunk_size`, which only groups blocks into tasks. It differs
#' from `simulate_oc()` with the same seed, which uses the session's own
#' generator.
#'
#' **Memory.** A task returns, per block, the block's summary counts and sums
#' (37 numbers for a five-dose BOIN design), which are added up once all
#' tasks are done; per-trial results travel back only with
#' `keep_trials = TRUE`.
#'
#' **Progress and interruption.** With `progress = TRUE` a progress bar
#' reports the trials done through `progressr`, also from parallel workers
#' (if global `progressr` handlers are set, they are used instead). An
#' interrupt stops the run; an error in a task stops it with a message naming
#' the design and the scenario.
#'
#' **Target doses.** The comparison summaries count a selection as correct
#' when it is a target dose, or, in a scenario without a target dose, when no
#' dose is selected. Unless `target_doses` gives them, the target doses are
#' the package's choice, computed from the first true-probability column of
#' the operating characteristics (the toxicity, or the toxicity score) and
#' the design's target toxicity (`target` or `target_tox`): for a design that
#' selects an MTD, the doses whose true toxicity is closest to the target, and
#' none if every dose's true toxicity is at or above the design's
#' de-escalation boundary `lambda_d`; for a design that selects an OBD, none
#' if every dose's true toxicity is above the target, otherwise the doses of
#' highest true utility where the design reports one, or else the doses of
#' highest true efficacy among those whose true toxicity is at most the
#' target. Doses whose true toxicity is above the target count as overdoses.
#'
#' @param designs A named list of design objects (for example from
#'   [boin_design()]), or a single design.
#' @param scenarios A named list of scenarios; each scenario is a named list
#'   of the scenario arguments of the designs' [simulate_oc()] methods (for
#'   example `list(true_tox = c(0.05, 0.1, 0.3, 0.5))`, or `true_tox` and
#'   `true_eff` for a phase I/II design). Every design runs every scenario.
#' @param n_sims Number of simulated trials per design and scenario.
#' @param seed Seed of the run. Without it, a seed is drawn from the
#'   session's random stream (so `set.seed()` before the call also makes the
#'   result reproducible) and stored in the result.
#' @param chunk_size Trials per task sent to a worker, rounded up to whole
#'   blocks; `NULL` (default) sends one block per task. It does not change
#'   the result.
#' @param keep_trials Keep every trial's results in each [dw_oc] object's
#'   `trials` element (memory in proportion to `n_sims`).
#' @param progress Report progress (on by default in interactive sessions).
#' @param target_doses Optional named list, by scenario name, of the target
#'   dose (or doses) of the scenario: row numbers of the operating
#'   characteristics table (for a combination design, combinations in the
#'   table's order, drug A varying fastest), or an empty vector for a
#'   scenario where no dose should be selected. Scenarios not named use the
#'   default rule above.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_scenarios`: a list with `oc` (a list by
#'   design of lists by scenario of [dw_oc] objects), `designs` and
#'   `scenarios` (the names), `n_sims`, `seed`, `block_size` and `targets`
#'   (the target doses, by design and scenario). `as.data.frame()` gives a
#'   tidy table (`what = "summary"`: one row per design and scenario with the
#'   percentage of correct selection, of patients treated at the target and
#'   above it, of selection above it, of trials without a selection, and the
#'   mean sample size; `what = "doses"`: one row per design, scenario and
#'   dose; `what = "stopping"`: the reasons trials ended). `print()` shows
#'   these summaries side by side and `plot()` compares them in bar charts.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#'
#'   L'Ecuyer P, Simard R, Chen EJ, Kelton WD (2002). An object-oriented
#'   random-number package with many long streams and substreams.
#'   *Operations Research*, 50(6), 1073-1075.
#'
#'   Bengtsson H (2021). A unifying framework for parallel and distributed
#'   processing in R using futures. *The R Journal*, 13(2), 208-227.
#' @examples
#' designs <- list(
#'   `BOIN 0.25` = boin_design(target = 0.25, n_cohorts = 8, cohort_size = 3),
#'   `BOIN 0.30` = boin_design(target = 0.30, n_cohorts = 8, cohort_size = 3)
#' )
#' scenarios <- list(
#'   `MTD at 2` = list(true_tox = c(0.10, 0.28, 0.45, 0.60)),
#'   `MTD at 3` = list(true_tox = c(0.05, 0.12, 0.30, 0.48))
#' )
#' res <- simulate_scenarios(designs, scenarios, n_sims = 200, seed = 7)
#' res
#' as.data.frame(res)
#' plot(res)
#' @export
simulate_scenarios <- function(designs, scenarios, n_sims = 10000, seed = NULL,
                               chunk_size = NULL, keep_trials = FALSE,
                               progress = interactive(), target_doses = NULL, ...) {
  check_dots(...)
  designs <- scenario_check_designs(designs)
  scenarios <- scenario_check_scenarios(scenarios)
  n_sims <- check_n_sims(n_sims)
  check_seed(seed)
  if (!is.null(chunk_size)) chunk_size <- check_count(chunk_size, "chunk_size", 1,
                                                      .Machine$integer.max)
  check_flag(keep_trials, "keep_trials")
  check_flag(progress, "progress")
  target_doses <- scenario_check_targets(target_doses, names(scenarios))

  # One plan per design and scenario, from the design's own simulate_oc() method, which checks
  # the scenario's arguments.
  pairs <- expand.grid(scenario = seq_along(scenarios), design = seq_along(designs))
  plans <- lapply(seq_len(nrow(pairs)), function(k) {
    scenario_plan(designs[[pairs$design[k]]], scenarios[[pairs$scenario[k]]],
                  names(designs)[pairs$design[k]], names(scenarios)[pairs$scenario[k]])
  })
  unnamed <- !nzchar(names(designs))
  if (any(unnamed)) {
    names(designs)[unnamed] <- vapply(plans[match(which(unnamed), pairs$design)],
                                      `[[`, "", "design_name")
  }
  dnames <- names(designs)
  snames <- names(scenarios)
  targets <- lapply(seq_along(plans), function(k) {
    scenario_target_doses(plans[[k]], target_doses[[snames[pairs$scenario[k]]]],
                          dnames[pairs$design[k]], snames[pairs$scenario[k]])
  })

  if (is.null(seed)) seed <- floor(stats::runif(1) * .Machine$integer.max)
  streams <- scenario_streams(seed, length(plans))
  # Draws that every trial of a design and scenario shares come from the start of its stream;
  # its blocks use the substreams that follow.
  for (k in seq_along(plans)) {
    if (!is.null(plans[[k]]$prepare)) {
      with_dw_stream(streams[[k]], plans[[k]]$prepare(0L))
    }
  }
  block_size <- vapply(plans, scenario_block_size, 1L)
  tasks <- scenario_tasks(streams, block_size, n_sims, chunk_size)

  run <- function() {
    p <- if (progress) progressr::progressor(steps = n_sims * length(plans))
    future.apply::future_lapply(tasks, scenario_task, plans = plans, labels = list(
      design = dnames[pairs$design], scenario = snames[pairs$scenario]),
      keep_trials = keep_trials, p = p, future.seed = FALSE)
  }
  results <- if (progress && !isTRUE(progressr::handlers(global = NA))) {
    progressr::with_progress(run(), enable = TRUE)
  } else {
    run()
  }

  # Fold the block summaries of every design and scenario in block order.
  acc <- vector("list", length(plans))
  kept <- vector("list", length(plans))
  for (i in seq_along(tasks)) {
    k <- tasks[[i]]$pair
    for (tally in results[[i]]$tallies) acc[[k]] <- oc_fold(acc[[k]], tally)
    if (keep_trials) kept[[k]] <- c(kept[[k]], results[[i]]$trials)
  }
  rm(results)
  oc <- lapply(seq_along(plans), function(k) {
    out <- oc_finish(plans[[k]], acc[[k]],
                     trials = if (keep_trials) bind_trials(kept[[k]], plans[[k]]$chunk_totals))
    # as.data.frame() of each result carries its scenario's name.
    out$scenario <- snames[pairs$scenario[k]]
    out
  })
  by_design <- function(x) {
    out <- lapply(seq_along(designs), function(d) stats::setNames(x[pairs$design == d], snames))
    stats::setNames(out, dnames)
  }
  structure(list(oc = by_design(oc), designs = dnames, scenarios = snames, n_sims = n_sims,
                 seed = seed, block_size = stats::setNames(block_size[pairs$scenario == 1L],
                                                           dnames),
                 targets = by_design(targets)),
            class = "dw_scenarios")
}

# ---- Arguments ------------------------------------------------------------------------------

# A named list of designs (names unique; a single design, or unnamed elements, are named after
# the design at the end).
scenario_check_designs <- function(designs) {
  if (inherits(designs, "dw_design")) designs <- list(designs)
  if (!is.list(designs) || is.object(designs) || !length(designs)) {
    dw_fail("designs", "a design or a non-empty named list of designs", designs)
  }
  nm <- names(designs)
  if (is.null(nm)) nm <- rep("", length(designs))
  nm[is.na(nm)] <- ""
  for (k in seq_along(designs)) {
    if (!inherits(designs[[k]], "dw_design")) {
      dw_fail(sprintf("designs[[%d]]", k), "a design object (for example from boin_design())",
              designs[[k]])
    }
    tryCatch(dw_check_design(designs[[k]]), dw_error = function(e) {
      dw_abort(sprintf("`designs[[%d]]`: %s", k, conditionMessage(e)))
    })
  }
  named <- nm[nzchar(nm)]
  if (anyDuplicated(named)) {
    dw_abort(sprintf("`designs` must have distinct names; \"%s\" is used twice.",
                     named[anyDuplicated(named)]))
  }
  if (length(designs) > 1L && any(!nzchar(nm))) {
    dw_abort(sprintf("`designs` must name every design; element %d has no name.",
                     which(!nzchar(nm))[1]))
  }
  names(designs) <- nm
  designs
}

# Arguments of simulate_oc() that simulate_scenarios() sets itself.
scenario_reserved <- c("design", "n_sims", "seed", "progress", "keep_trials")

scenario_check_scenarios <- function(scenarios) {
  what <- "a non-empty named list of scenarios (each a named list of scenario arguments)"
  if (!is.list(scenarios) || is.object(scenarios) || !length(scenarios)) {
    dw_fail("scenarios", what, scenarios)
  }
  nm <- names(scenarios)
  if (is.null(nm) || any(is.na(nm) | !nzchar(nm))) {
    bad <- if (is.null(nm)) 1L else which(is.na(nm) | !nzchar(nm))[1]
    dw_abort(sprintf("`scenarios` must name every scenario; element %d has no name.", bad))
  }
  if (anyDuplicated(nm)) {
    dw_abort(sprintf("`scenarios` must have distinct names; \"%s\" is used twice.",
                     nm[anyDuplicated(nm)]))
  }
  for (s in nm) {
    sc <- scenarios[[s]]
    arg <- sprintf("scenarios[[\"%s\"]]", s)
    an <- names(sc)
    if (!is.list(sc) || is.object(sc) || !length(sc) || is.null(an) ||
        any(is.na(an) | !nzchar(an))) {
      dw_fail(arg, "a named list of scenario arguments such as `true_tox`", sc)
    }
    if (anyDuplicated(an)) {
      dw_abort(sprintf("`%s` names `%s` twice.", arg, an[anyDuplicated(an)]))
    }
    clash <- intersect(an, scenario_reserved)
    if (length(clash)) {
      dw_abort(sprintf(paste0("`%s` must hold only scenario arguments; `%s` is an argument of ",
                              "simulate_scenarios() itself or is set by it."), arg, clash[1]))
    }
  }
  scenarios
}

scenario_check_targets <- function(target_doses, snames) {
  if (is.null(target_doses)) return(list())
  what <- "NULL or a named list of target doses, by scenario name"
  if (!is.list(target_doses) || is.object(target_doses) || !length(target_doses) ||
      is.null(names(target_doses))) {
    dw_fail("target_doses", what, target_doses)
  }
  unknown <- setdiff(names(target_doses), snames)
  if (length(unknown)) {
    dw_abort(sprintf("`target_doses` names the scenario \"%s\", which `scenarios` does not have.",
                     unknown[1]))
  }
  for (s in names(target_doses)) {
    x <- target_doses[[s]]
    if (!is.numeric(x) || anyNA(x) || !all(is.finite(x)) || !is_whole(x) || any(x < 1) ||
        anyDuplicated(x)) {
      dw_fail(sprintf("target_doses[[\"%s\"]]", s),
              "distinct whole numbers of at least 1 (none for no target dose)", x)
    }
  }
  lapply(target_doses, function(x) as.integer(round(x)))
}

# ---- Plans, targets and random streams ------------------------------------------------------

# The oc plan of one design under one scenario, built by the design's simulate_oc() method (which
# checks the scenario's arguments) without running it.
scenario_plan <- function(design, args, dname, sname) {
  oc_capture$plan <- TRUE
  on.exit(oc_capture$plan <- FALSE)
  plan <- tryCatch(
    do.call("simulate_oc", c(list(design), args, list(n_sims = 1L, progress = FALSE))),
    error = function(e) dw_abort(scenario_message(dname, sname, conditionMessage(e))))
  if (!inherits(plan, "dw_oc_plan")) {
    dw_abort(scenario_message(dname, sname, "the design cannot be simulated in chunks."))
  }
  plan
}

scenario_message <- function(dname, sname, msg) {
  if (nzchar(dname)) {
    sprintf("Design \"%s\", scenario \"%s\": %s", dname, sname, msg)
  } else {
    sprintf("Scenario \"%s\": %s", sname, msg)
  }
}

# Trials per block: the unit of randomness, with a stream of its own.
scenario_block_size <- function(plan) min(plan$chunk_size, 1000L)

# The design's target toxicity (NA if it has none).
scenario_target_tox <- function(design) {
  t <- if (!is.null(design$target)) design$target else design$target_tox
  if (is.numeric(t) && length(t) == 1L) t else NA_real_
}

# Target doses of a design under a scenario: those given, or the default rule (see
# simulate_scenarios()).
scenario_target_doses <- function(plan, given, dname, sname) {
  J <- plan$n_cells
  if (!is.null(given)) {
    if (length(given) && any(given > J)) {
      dw_abort(sprintf(paste0("`target_doses[[\"%s\"]]` must be row numbers from 1 to %d (the ",
                              "doses of design \"%s\"); it has %d."), sname, J, dname,
                       max(given)))
    }
    return(sort(given))
  }
  tox <- as.double(plan$truth[[1]])
  tgt <- scenario_target_tox(plan$design)
  if (is.na(tgt)) return(NA_integer_)
  near <- function(x, best) which(abs(x - best) <= 1e-10)
  if (startsWith(plan$selection_name, "MTD")) {
    upper <- plan$design$lambda_d
    if (is.numeric(upper) && length(upper) == 1L && all(tox >= upper - 1e-10)) {
      return(integer())
    }
    d <- abs(tox - tgt)
    return(near(d, min(d)))
  }
  ok <- which(tox <= tgt + 1e-10)
  if (!length(ok)) return(integer())
  util <- grep("utility", names(plan$truth), ignore.case = TRUE)
  if (length(util)) {
    u <- as.double(plan$truth[[util[1]]])
    return(near(u, max(u)))
  }
  if (length(plan$truth) < 2L) return(NA_integer_)
  eff <- as.double(plan$truth[[2]])
  ok[near(eff[ok], max(eff[ok]))]
}

# Runs `code` on the random stream `stream` (a `.Random.seed` value) and puts the session's
# generator (kind and state) back afterwards.
with_dw_stream <- function(stream, code) {
  genv <- globalenv()
  kind <- RNGkind()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = genv, inherits = FALSE)
  on.exit({
    suppressWarnings(RNGkind(kind[1], kind[2], kind[3]))
    if (had) {
      assign(".Random.seed", old, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  })
  if (!is.null(stream)) assign(".Random.seed", stream, envir = genv)
  code
}

# The L'Ecuyer-CMRG streams of n designs and scenarios under a seed: the k-th stream after the
# seed's for the k-th.
scenario_streams <- function(seed, n) {
  s <- with_dw_stream(NULL, {
    set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion", sample.kind = "Rejection")
    get(".Random.seed", envir = globalenv())
  })
  out <- vector("list", n)
  for (k in seq_len(n)) out[[k]] <- s <- parallel::nextRNGStream(s)
  out
}

# Tasks: for every design and scenario, its blocks in order, grouped by chunk_size; each block
# with its trial count and its stream (the successive substreams of the pair's stream).
scenario_tasks <- function(streams, block_size, n_sims, chunk_size) {
  tasks <- list()
  for (k in seq_along(streams)) {
    b <- block_size[k]
    n_blocks <- ceiling(n_sims / b)
    n <- rep(b, n_blocks)
    n[n_blocks] <- n_sims - b * (n_blocks - 1)
    s <- streams[[k]]
    seeds <- vector("list", n_blocks)
    for (i in seq_len(n_blocks)) seeds[[i]] <- s <- parallel::nextRNGSubStream(s)
    per_task <- if (is.null(chunk_size)) 1L else max(1L, as.integer(ceiling(chunk_size / b)))
    first <- seq(1L, n_blocks, by = per_task)
    for (f in first) {
      at <- f:min(n_blocks, f + per_task - 1L)
      tasks[[length(tasks) + 1L]] <- list(pair = k, first_block = f, n = as.integer(n[at]),
                                          seeds = seeds[at])
    }
  }
  tasks
}

# One task, on a worker: its blocks in order, each on its own stream; returns the blocks'
# summaries (only the first block of a design and scenario keeps the layout of its summary,
# which the folded sum takes from it) and, with keep_trials, their trials.
scenario_task <- function(task, plans, labels, keep_trials, p) {
  plan <- plans[[task$pair]]
  nb <- length(task$n)
  tallies <- vector("list", nb)
  trials <- if (keep_trials) vector("list", nb)
  tryCatch({
    for (i in seq_len(nb)) {
      res <- with_dw_stream(task$seeds[[i]], {
        oc_chunk(plan, task$n[i], if (plan$seeded) oc_chunk_seed())
      })
      tally <- oc_tally(plan, res)
      if (task$first_block + i > 2L) attr(tally, "parts") <- NULL
      tallies[[i]] <- tally
      if (keep_trials) trials[[i]] <- res
      if (!is.null(p)) p(amount = task$n[i])
    }
  }, error = function(e) {
    dw_abort(scenario_message(labels$design[task$pair], labels$scenario[task$pair],
                              conditionMessage(e)))
  })
  list(tallies = tallies, trials = trials)
}

# ---- Tidy results ---------------------------------------------------------------------------

# Snake-case names of the oc table's columns ("True DLT rate" -> "true_dlt_rate").
scenario_snake <- function(x) {
  x <- gsub("[^A-Za-z0-9]+", "_", tolower(x))
  gsub("^_|_$", "", x)
}

# The per-dose table of one dw_oc object with `design` and `scenario` columns in front and
# snake-case column names. Every tidy table of simulate_scenarios() is built from the dw_oc
# objects' tables here.
scenario_oc_frame <- function(oc, design, scenario, what = "doses") {
  d <- switch(what, doses = oc$doses, stopping = oc$stopping, overall = oc$overall)
  d <- as.list(d)
  names(d) <- scenario_snake(names(d))
  n <- length(d[[1]])
  oc_frame(c(list(design = rep(design, n), scenario = rep(scenario, n)), d))
}

# The comparison summaries of one design under one scenario (one row).
scenario_summary_row <- function(oc, design, scenario, target) {
  d <- oc$doses
  N <- oc$n_sims
  tox <- as.double(d[[oc$truth_names[1]]])
  tgt <- scenario_target_tox(oc$design)
  over <- if (is.na(tgt)) integer() else which(tox > tgt + 1e-10)
  pts <- d[[paste0(oc$metric_names[1], "_mean")]]
  ss <- oc$overall$mean[1]
  known <- !anyNA(target)
  none <- sum(oc$no_selection$pct)
  # Without a target dose, the correct decision is to select none.
  correct <- if (!known) NA_real_ else if (length(target)) sum(d$selected_pct[target]) else none
  oc_frame(list(
    design = design, scenario = scenario, n_sims = N,
    target = if (!known) NA_character_ else if (length(target)) {
      paste(d$dose[target], collapse = ", ")
    } else {
      "none"
    },
    correct_pct = correct,
    correct_se = 100 * sqrt(pmax(correct / 100 * (1 - correct / 100), 0) / N),
    target_patients_pct = if (known) 100 * sum(pts[target]) / ss else NA_real_,
    overdose_patients_pct = if (is.na(tgt)) NA_real_ else 100 * sum(pts[over]) / ss,
    overdose_select_pct = if (is.na(tgt)) NA_real_ else sum(d$selected_pct[over]),
    no_selection_pct = none,
    sample_size = ss, sample_size_se = oc$overall$se[1]))
}

# Row-binds data frames whose columns may differ (absent columns become NA).
scenario_rbind <- function(frames) {
  cols <- unique(unlist(lapply(frames, names)))
  out <- lapply(cols, function(cl) {
    proto <- NULL
    for (f in frames) if (!is.null(f[[cl]])) {
      proto <- f[[cl]][0]
      break
    }
    unlist(lapply(frames, function(f) {
      if (is.null(f[[cl]])) rep(proto[NA_integer_], length(f[[1]])) else f[[cl]]
    }), use.names = FALSE)
  })
  names(out) <- cols
  oc_frame(out)
}

scenario_frames <- function(x, f) {
  frames <- list()
  for (dn in x$designs) for (sn in x$scenarios) frames[[length(frames) + 1L]] <- f(dn, sn)
  scenario_rbind(frames)
}

#' @rdname simulate_scenarios
#' @param x A `dw_scenarios` object.
#' @param what For `as.data.frame()`: `"summary"` (one row per design and
#'   scenario), `"doses"` (one row per dose), `"stopping"` or `"overall"`.
#'   For `plot()`: the summaries drawn, among `"correct"`, `"target_patients"`,
#'   `"overdose_patients"`, `"no_selection"` and `"sample_size"`.
#' @param row.names,optional Ignored; present for the generic.
#' @export
as.data.frame.dw_scenarios <- function(x, row.names = NULL, optional = FALSE,
                                       what = c("summary", "doses", "stopping", "overall"),
                                       ...) {
  check_dots(...)
  choices <- c("summary", "doses", "stopping", "overall")
  if (missing(what)) what <- "summary"
  if (!(is.character(what) && length(what) == 1L && !is.na(what) && what %in% choices)) {
    dw_fail("what", paste("one of", paste0("\"", choices, "\"", collapse = ", ")), what)
  }
  if (what == "summary") {
    return(scenario_frames(x, function(dn, sn) {
      scenario_summary_row(x$oc[[dn]][[sn]], dn, sn, x$targets[[dn]][[sn]])
    }))
  }
  scenario_frames(x, function(dn, sn) scenario_oc_frame(x$oc[[dn]][[sn]], dn, sn, what))
}

# Labels of the compared summaries.
scenario_measures <- c(correct = "Correct selection (%)",
                       target_patients = "Patients at the target (%)",
                       overdose_patients = "Patients above the target (%)",
                       no_selection = "No dose selected (%)",
                       sample_size = "Mean sample size")

scenario_measure_column <- function(m) {
  switch(m, correct = "correct_pct", no_selection = "no_selection_pct",
         sample_size = "sample_size", paste0(m, "_pct"))
}

#' @rdname simulate_scenarios
#' @param digits Decimal places shown.
#' @export
print.dw_scenarios <- function(x, digits = 1, ...) {
  cat(sprintf(paste0("Operating characteristics of %d design%s under %d scenario%s: ",
                     "%d trials each (seed %s)\n"),
              length(x$designs), if (length(x$designs) == 1L) "" else "s",
              length(x$scenarios), if (length(x$scenarios) == 1L) "" else "s", x$n_sims,
              format(x$seed)))
  s <- as.data.frame(x)
  for (m in names(scenario_measures)) {
    v <- s[[scenario_measure_column(m)]]
    if (all(is.na(v))) next
    tab <- matrix(formatC(v, format = "f", digits = digits), length(x$scenarios),
                  dimnames = list(x$scenarios, x$designs))
    tab[is.na(v)] <- "-"
    cat("\n", scenario_measures[[m]], ":\n", sep = "")
    print(noquote(tab), right = TRUE)
  }
  tg <- matrix(ifelse(is.na(s$target), "-", s$target), length(x$scenarios),
               dimnames = list(x$scenarios, x$designs))
  cat("\nTarget doses:\n")
  print(noquote(tg), right = TRUE)
  invisible(x)
}

#' @rdname simulate_scenarios
#' @param main Overall title of the plot.
#' @export
plot.dw_scenarios <- function(x, what = names(scenario_measures), main = NULL, ...) {
  if (!is.character(what) || !length(what) || anyNA(what) ||
      !all(what %in% names(scenario_measures))) {
    dw_fail("what", sprintf("one or more of %s",
                            paste0("\"", names(scenario_measures), "\"", collapse = ", ")),
            what)
  }
  s <- as.data.frame(x)
  n <- length(what)
  nc <- min(3L, n)
  op <- graphics::par(mfrow = c(ceiling(n / nc), nc), mar = c(5, 4, 3, 1),
                      oma = c(0, 0, if (is.null(main)) 0 else 2, 0))
  on.exit(graphics::par(op))
  cols <- grDevices::hcl.colors(length(x$designs), "Dark 3")
  for (k in seq_along(what)) {
    v <- s[[scenario_measure_column(what[k])]]
    tab <- matrix(v, length(x$designs), byrow = TRUE,
                  dimnames = list(x$designs, x$scenarios))
    tab[is.na(tab)] <- 0
    pct <- what[k] != "sample_size"
    graphics::barplot(tab, beside = TRUE, col = cols, las = 2,
                      ylim = c(0, if (pct) 100 else max(tab, 1) * 1.15),
                      main = scenario_measures[[what[k]]],
                      legend.text = if (k == 1L && length(x$designs) > 1L) x$designs,
                      args.legend = list(x = "topright", bty = "n", cex = 0.8), ...)
  }
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, line = 0.5, font = 2)
  invisible(x)
}
