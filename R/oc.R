# Operating characteristics: running simulations in chunks under a seed, and the `dw_oc` class that
# every design's simulate_oc() returns.

#' Simulate a design's operating characteristics
#'
#' `simulate_oc()` runs many virtual trials of a design under true outcome
#' probabilities and summarises them: selection percentage per dose, mean
#' patients and events per dose, why trials stopped, and the mean sample size,
#' each with its Monte Carlo standard error. Methods exist for every design of
#' the package; see the design's own help page for its scenario arguments.
#'
#' @param design A design object, for example from [boin_design()].
#' @param ... Scenario arguments of the design's method (true probabilities),
#'   and `n_sims` (at least 1), `seed`, `progress` and `keep_trials` (keep
#'   every trial's results in the returned object; by default only the
#'   summaries are kept, so memory does not grow with `n_sims`).
#' @return An object of class `dw_oc`; see [dw_oc].
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45), n_sims = 500, seed = 1)
#' @export
simulate_oc <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("simulate_oc")
}

#' @export
simulate_oc.default <- function(design, ...) {
  dw_no_method(design, "simulate_oc", "operating characteristics")
}

#' Select the maximum tolerated dose of one trial
#'
#' @param design A design object.
#' @param ... The trial's data; see the design's method.
#' @return A classed list with the selected dose and the estimates behind it.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' select_mtd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 3, 5))
#' @export
select_mtd <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("select_mtd")
}

#' @export
select_mtd.default <- function(design, ...) {
  dw_no_method(design, "select_mtd", "MTD selection", "select_obd")
}

#' Select the optimal biological dose of one trial
#'
#' @param design A design object of a phase I/II design.
#' @param ... The trial's data; see the design's method.
#' @return A classed list with the selected dose and the estimates behind it.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402.
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' select_obd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 2, 4),
#'            n_resp = c(0, 2, 6, 5), n_tox_resp = c(0, 0, 1, 2))
#' @export
select_obd <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("select_obd")
}

#' @export
select_obd.default <- function(design, ...) {
  dw_no_method(design, "select_obd", "OBD selection", "select_mtd")
}

#' Decide the dose for the next cohort of a running trial
#'
#' @param design A design object.
#' @param ... The trial's data so far; see the design's method.
#' @return A classed list with the decision, the next dose and the reason.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0))
#' @export
next_dose <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("next_dose")
}

#' @export
next_dose.default <- function(design, ...) {
  dw_no_method(design, "next_dose", "next-dose rule")
}

# Evaluate `code` after set.seed(seed) and put the caller's random stream back afterwards. With
# a NULL seed the code runs on the caller's stream and advances it.
with_dw_seed <- function(seed, code) {
  if (is.null(seed)) return(code)
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = genv, inherits = FALSE) else NULL
  on.exit({
    if (had) {
      assign(".Random.seed", old, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  })
  set.seed(seed)
  code
}

# ---- Running a simulation chunk by chunk ------------------------------------------------------
#
# Porting a simulate_oc() method to this API (what a design supplies to oc_plan()):
#   1. run = function(n, seed): one native simulation call of n trials followed by the design's
#      selection of those same trials, returning the per-trial results with the selection added
#      (for example `trials$mtd`, `trials$reason`). Everything per trial is a vector or an array
#      with the trial index first; a count over the chunk (such as fits that did not converge)
#      is named in `chunk_totals` and summarised through measure()'s `counts`. For an engine
#      with a generator of its own set `seeded = TRUE` and pass `seed` to it; otherwise ignore
#      `seed` (the chunks continue R's stream).
#   2. measure = function(trials): the vectorised quantities summarised (see oc_plan() below):
#      selected, reason, stop_code, per_dose matrices (trials x doses; grid arrays flattened
#      with comb_flat()), overall per-trial vectors or names of per_dose matrices whose per-trial
#      totals are wanted, `sums` (sums and squares) and `counts` (sums only) for what a finish()
#      turns into further summaries. No loop over trials: everything is whole-chunk arithmetic.
#   3. the labels (no_select_labels, stop_labels), selection_name, truth columns, extra, class;
#      grid designs call comb_grid_plan() instead, which adds the grid's shape and labels.
#   4. `oc_run(plan, n_sims, seed, progress, keep_trials)` as the method's value; the method
#      gains `keep_trials = FALSE` (checked with check_flag()). What new_dw_oc() took as
#      `sample_size`, `duration` and `overall_extra` becomes the `overall` list, in that order.
#   Draws that every trial's selection shares (importance-sampling draws) come from `prepare`.
#
# Every simulate_oc() method describes one design under one scenario as an "oc plan" (oc_plan())
# and runs it with oc_run(). A run keeps only running counts and sums from which the summaries
# are finished, so its memory does not grow with n_sims; per-trial results are kept only when
# asked for (keep_trials = TRUE). The steps of a run are internal functions that can be used one
# by one, for example by a runner that spreads (design, scenario, chunk) tasks over workers:
#
#   trials <- oc_chunk(plan, n, seed)  Runs n trials on the current random stream and returns
#                                      their per-trial results, selection included: a named
#                                      list of vectors and arrays with the trial index first.
#                                      Designs with a generator of their own (plan$seeded) take
#                                      its seed; oc_chunk_seed() draws one from R's stream.
#   tally <- oc_tally(plan, trials)    Summarises one chunk into a tally: the number of trials,
#                                      counts of selections, no-selection reasons and stop
#                                      codes, and sums and sums of squares of every quantity
#                                      whose mean is reported. A tally is small and has a fixed
#                                      size for a design and scenario.
#   acc <- oc_fold(acc, tally)         Adds a tally into the running one (acc = NULL at first).
#   oc <- oc_finish(plan, acc)         Builds the dw_oc object: percentages, means and their
#                                      Monte Carlo standard errors.
#
# For the quantities that are whole numbers (counts, codes, patients), tallies are exact, so the
# summaries do not depend on how trials are split into chunks nor on the order in which tallies
# are folded. Real-valued quantities (durations, graded scores) are summed in double precision,
# where a different split can change the last bits. The random stream decides the trials: a
# design that draws only from R's stream gives the same trials whatever the chunk sizes, since
# each chunk continues the stream; designs with their own generator (time-to-event and backfill
# designs) take one seed per chunk of dw_chunk_size trials, drawn from R's stream before any
# trial runs (oc_run() does this), so their trials depend on the chunking and must keep it.

# Trials per chunk of the designs with a generator of their own: each chunk is one native call
# with one seed, so this number is part of what makes a result reproducible.
dw_chunk_size <- 1000L

# Trials per chunk of the designs that draw only from R's stream, whose results take `width`
# numbers per trial in their largest array: large enough that the work between native calls costs
# little, small enough that each array stays near 200 KB (larger blocks of memory cost more to
# obtain than to fill), and at most 10,000 so that a progress bar moves.
dw_stream_chunk_size <- function(width) {
  as.integer(min(10000, max(1000, floor(50000 / max(width, 1)))))
}

# An oc plan: one design under one scenario, ready to run.
# - design, design_name: the design object and the name printed with its summaries.
# - truth: named list of per-dose (or per-combination) true values, shown as columns of the
#   dose table; its first element's length is the number of doses or combinations.
# - run(n, seed): runs n trials on the current stream and returns their per-trial results (see
#   oc_chunk()); seed is the seed of the design's own generator, NULL for the other designs.
# - measure(trials): the quantities of one chunk that are summarised, a list with
#     selected: per trial, the selected dose or combination (1-based, NA for none);
#     selected_cells: optional, for designs that select several per trial: every selected dose or
#       combination of every trial (NA ignored); selection percentages then count these;
#     reason: per trial, the reason code of the selection (only trials without one count);
#     stop_code: per trial, why the trial ended;
#     per_dose: named list of trials x doses matrices whose means are shown per dose (the first,
#       the patients, is also plotted);
#     overall: named list of per-trial vectors whose means are shown (the first is the sample
#       size); an element may instead name a per_dose matrix, for its per-trial total;
#     sums: optional named list of further arrays (trial index first) whose sums and sums of
#       squares the plan's finish() turns into design-specific summaries;
#     counts: optional named list of counts over the whole chunk, each a vector or array of a
#       fixed length (for example colSums() of a per-trial array, bins of a histogram, fits that
#       did not converge), added over the chunks as they are.
# - no_select_labels, stop_labels: labels of the non-zero reason codes and of the stop codes,
#   named by code.
# - seeded: the design takes a seed for a generator of its own in every chunk.
# - chunk_size: trials per chunk (see dw_chunk_size and dw_stream_chunk_size()).
# - chunk_totals: names of results of a chunk that are counts over its trials rather than per
#   trial (for example isotonic fits that did not converge): kept trials hold their sum.
# - prepare(n_sims): optional; called once on the run's random stream before the first chunk,
#   for draws that every trial's selection shares (it stores them where run() finds them). It
#   must leave the stream where the first trial starts; it returns NULL, or the state
#   (`.Random.seed`) that the stream is to have after the last chunk.
# - finish(oc, parts): optional; adds design-specific summaries to the dw_oc object from the
#   tally's parts (oc_parts()).
# - extra: list stored as the object's `extra` (before finish() adds to it); class: subclasses.
oc_plan <- function(design, design_name, truth, run, measure, no_select_labels, stop_labels,
                    selection_name = "MTD", dose_labels = NULL, seeded = FALSE,
                    chunk_size = if (seeded) dw_chunk_size else
                      dw_stream_chunk_size(length(truth[[1]])),
                    chunk_totals = character(), prepare = NULL, extra = list(),
                    finish = NULL, class = character()) {
  n_cells <- length(truth[[1]])
  plan <- list(design = design, design_name = design_name, truth = truth, run = run,
               measure = measure, n_cells = n_cells,
               no_select_codes = as.integer(names(no_select_labels)),
               no_select_labels = no_select_labels,
               stop_codes = as.integer(names(stop_labels)), stop_labels = stop_labels,
               selection_name = selection_name,
               dose_labels = if (is.null(dose_labels)) paste("Dose", seq_len(n_cells)) else
                 dose_labels,
               seeded = seeded, chunk_size = as.integer(chunk_size),
               chunk_totals = chunk_totals, prepare = prepare, extra = extra, finish = finish,
               class = class)
  class(plan) <- "dw_oc_plan"
  plan
}

# Seed of a design's own generator for one chunk, drawn from R's stream.
oc_chunk_seed <- function() floor(stats::runif(1) * 2147483647)

# Seeds of the per-call generators of designs that take one (time-to-event and backfill designs):
# one per chunk of chunk_size trials, drawn from R's stream before any trial runs, so that the
# result depends only on the R seed and n_sims.
dw_chunk_seeds <- function(n_sims, chunk_size = dw_chunk_size) {
  n_chunks <- max(1L, ceiling(n_sims / chunk_size))
  floor(stats::runif(n_chunks) * 2147483647)
}

# Runs n trials of the plan on the current random stream; see the overview above.
oc_chunk <- function(plan, n, seed = NULL) {
  if (plan$seeded && is.null(seed)) seed <- oc_chunk_seed()
  plan$run(as.integer(n), seed)
}

# Sums and sums of squares over the trials (the first index) of a per-trial vector or array.
oc_moments <- function(x) {
  if (is.null(dim(x))) {
    x <- as.double(x)
    return(list(s1 = sum(x), s2 = sum(x * x)))
  }
  list(s1 = colSums(x), s2 = colSums(oc_square(x)))
}

# Squares of a count array: whole numbers up to 46340 square exactly as integers, which take half
# the memory of doubles.
oc_square <- function(x) {
  if (is.integer(x) && length(x) && max(x) <= 46340L) x * x else x^2
}

# The same for a trials x doses matrix, with (when `total`) the sum and sum of squares of each
# trial's total over the doses. For a few doses, one cross-product gives the squares (its
# diagonal) and the squared totals (the sum of all its entries) at less cost than squaring.
oc_dose_moments <- function(x, total = FALSE) {
  s1 <- colSums(x)
  if (ncol(x) <= 16L) {
    g <- crossprod(x)
    out <- list(s1 = s1, s2 = diag(g))
    if (total) out$total <- list(s1 = sum(s1), s2 = sum(g))
    return(out)
  }
  out <- list(s1 = s1, s2 = colSums(oc_square(x)))
  if (total) out$total <- oc_moments(rowSums(x))
  out
}

# Counts of the codes 0..(n - 1) of a per-trial integer vector; other codes are not counted.
oc_count_codes <- function(code, n) tabulate(code + 1L, n)

# Summarises one chunk's per-trial results into a tally; see the overview above. The tally is a
# numeric vector, so that tallies add with `+`; its attribute "parts" is the list of named parts
# it was flattened from (the counts, and the sums and sums of squares of each quantity), which
# oc_parts() restores.
oc_tally <- function(plan, trials) {
  m <- plan$measure(trials)
  none <- is.na(m$selected)
  cells <- if (is.null(m$selected_cells)) m$selected else m$selected_cells
  # An overall quantity given as the name of a per-dose one is its per-trial total.
  totals <- unlist(m$overall[vapply(m$overall, is.character, TRUE)], use.names = FALSE)
  per_dose <- m$per_dose
  for (nm in names(per_dose)) per_dose[[nm]] <- oc_dose_moments(per_dose[[nm]], nm %in% totals)
  overall <- m$overall
  for (nm in names(overall)) {
    x <- overall[[nm]]
    overall[[nm]] <- if (is.character(x)) per_dose[[x]]$total else oc_moments(x)
  }
  for (nm in totals) per_dose[[nm]]$total <- NULL
  parts <- list(n = length(m$selected), selected = tabulate(cells, plan$n_cells),
                none = oc_count_codes(m$reason[none], max(plan$no_select_codes, 0L) + 1L),
                stop = oc_count_codes(m$stop_code, max(plan$stop_codes) + 1L),
                per_dose = per_dose, overall = overall, sums = lapply(m$sums, oc_moments),
                counts = lapply(m$counts, function(x) {
                  storage.mode(x) <- "double"
                  x
                }))
  tally <- as.double(unlist(parts, use.names = FALSE))
  attr(tally, "parts") <- parts
  tally
}

# A histogram of a positive per-trial quantity (a duration) that fits in a tally: counts in
# oc_hist_n log-spaced bins from scale / 1e3 to scale * 1e5 (each 1.9% wide), values below in the
# first and above in the last. oc_histogram() turns the counts into a "histogram" for plot().
oc_hist_n <- 1000L
oc_hist_counts <- function(x, scale) {
  lo <- log(scale / 1e3)
  k <- floor((log(x) - lo) / (log(1e8) / oc_hist_n)) + 1
  tabulate(pmin(pmax(k, 1), oc_hist_n), oc_hist_n)
}
oc_histogram <- function(counts, scale, xname = "x", n_breaks = 30) {
  edges <- exp(log(scale / 1e3) + (0:oc_hist_n) * (log(1e8) / oc_hist_n))
  mids <- sqrt(edges[-1] * edges[-length(edges)])
  used <- which(counts > 0)
  if (!length(used)) return(NULL)
  breaks <- pretty(c(edges[min(used)], edges[max(used) + 1L]), n_breaks)
  at <- findInterval(mids[used], breaks, all.inside = TRUE)
  n <- vapply(seq_len(length(breaks) - 1L), function(i) sum(counts[used][at == i]), 0)
  structure(list(breaks = breaks, counts = n, density = n / sum(n) / diff(breaks),
                 mids = (breaks[-1] + breaks[-length(breaks)]) / 2, xname = xname,
                 equidist = TRUE), class = "histogram")
}

# Adds tally b into the running tally a (NULL at first): counts and sums add element by element.
oc_fold <- function(a, b) if (is.null(a)) b else a + b

# The named parts of a tally, with the values the tally holds now.
oc_parts <- function(tally) {
  pos <- 0L
  fill <- function(x) {
    if (is.list(x)) return(lapply(x, fill))
    n <- length(x)
    out <- as.vector(tally[pos + seq_len(n)])
    pos <<- pos + n
    dim(out) <- dim(x)
    out
  }
  fill(attr(tally, "parts"))
}

# Mean and Monte Carlo standard error (sd / sqrt(N), NA for a single trial) of a quantity from
# its sum s1 and sum of squares s2 over N trials. For whole numbers the centred sum of squares
# s2 - s1^2 / N is formed exactly before its one rounding: with s1 = q N + r and r^2 = u N + v
# (0 <= r, v < N) it is (s2 - q (s1 + r) - u) - v / N, whose terms are exact while s1 + s2 and
# r^2 stay below 2^53. Other quantities use s2 - s1^2 / N as it stands.
oc_mean_se <- function(s1, s2, N) {
  mean <- s1 / N
  if (N < 2) return(list(mean = mean, se = rep(NA_real_, length(s1))))
  m2 <- s2 - s1 * (s1 / N)
  whole <- s1 >= 0 & s1 == floor(s1) & s2 == floor(s2) & s2 + s1 < 2^53 & N < 2^26
  if (any(whole)) {
    q <- floor(s1 / N)
    r <- s1 - q * N
    q <- q + (r >= N) - (r < 0)
    r <- s1 - q * N
    u <- floor(r * r / N)
    v <- r * r - u * N
    u <- u + (v >= N) - (v < 0)
    v <- r * r - u * N
    exact <- ((s2 - q * (s1 + r)) - u) - v / N
    m2[whole] <- exact[whole]
  }
  se <- sqrt(pmax(m2, 0) / (N - 1)) / sqrt(N)
  dim(se) <- dim(mean)
  list(mean = mean, se = se)
}

# Percentage of N trials counted, and its Monte Carlo standard error 100 sqrt(p (1 - p) / N).
oc_pct_se <- function(count, N) {
  p <- count / N
  list(pct = 100 * p, se = 100 * sqrt(p * (1 - p) / N))
}

# A data frame from a named list of equal-length columns (as data.frame() builds it).
oc_frame <- function(cols) {
  class(cols) <- "data.frame"
  attr(cols, "row.names") <- c(NA_integer_, -length(cols[[1]]))
  cols
}

# Builds the dw_oc object from a plan and its tally; see the overview above.
oc_finish <- function(plan, tally, seed = NULL, trials = NULL) {
  tally <- oc_parts(tally)
  N <- tally$n
  J <- plan$n_cells
  doses <- c(list(dose = plan$dose_labels), lapply(plan$truth, unname))
  sel <- oc_pct_se(tally$selected, N)
  doses$selected_pct <- sel$pct
  doses$selected_se <- sel$se
  # Means and SEs of every per-dose quantity, then of every overall one, in one pass.
  pd <- tally$per_dose
  ov <- tally$overall
  ms <- oc_mean_se(c(unlist(lapply(pd, `[[`, "s1"), use.names = FALSE),
                     unlist(lapply(ov, `[[`, "s1"), use.names = FALSE)),
                   c(unlist(lapply(pd, `[[`, "s2"), use.names = FALSE),
                     unlist(lapply(ov, `[[`, "s2"), use.names = FALSE)), N)
  for (k in seq_along(pd)) {
    at <- (k - 1L) * J + seq_len(J)
    doses[[paste0(names(pd)[k], "_mean")]] <- ms$mean[at]
    doses[[paste0(names(pd)[k], "_se")]] <- ms$se[at]
  }
  at <- length(pd) * J + seq_along(ov)
  ns <- oc_pct_se(tally$none[plan$no_select_codes + 1L], N)
  no_selection <- oc_frame(list(reason = unname(plan$no_select_labels), pct = ns$pct,
                                se = ns$se))
  st <- oc_pct_se(tally$stop[plan$stop_codes + 1L], N)
  stopping <- oc_frame(list(code = plan$stop_codes, reason = unname(plan$stop_labels),
                            pct = st$pct, se = st$se))
  overall <- oc_frame(list(quantity = names(ov), mean = ms$mean[at], se = ms$se[at]))
  oc <- list(design = plan$design, design_name = plan$design_name, n_sims = as.integer(N),
             seed = seed, selection_name = plan$selection_name, truth_names = names(plan$truth),
             metric_names = names(pd), doses = oc_frame(doses), no_selection = no_selection,
             stopping = stopping, overall = overall, trials = trials, extra = plan$extra)
  class(oc) <- c(plan$class, "dw_oc")
  if (!is.null(plan$finish)) oc <- plan$finish(oc, tally)
  oc
}

# While `oc_capture$plan` is TRUE, oc_run() returns the plan it was given instead of running it:
# simulate_scenarios() obtains a design's plan for a scenario this way, through the design's own
# simulate_oc() method and its argument checks, and runs the plan's trials itself.
oc_capture <- new.env(parent = emptyenv())
oc_capture$plan <- FALSE

# Runs n_sims trials of a plan chunk by chunk under an optional seed (the caller's stream is then
# left as it was) and returns the dw_oc object, with the per-trial results when keep_trials.
oc_run <- function(plan, n_sims, seed = NULL, progress = FALSE, keep_trials = FALSE) {
  if (oc_capture$plan) return(plan)
  chunk <- plan$chunk_size
  n_chunks <- max(1L, ceiling(n_sims / chunk))
  pb <- NULL
  if (isTRUE(progress) && n_chunks > 1L) {
    pb <- utils::txtProgressBar(min = 0, max = n_sims, style = 3)
    on.exit(close(pb))
  }
  kept <- if (keep_trials) vector("list", n_chunks)
  acc <- with_dw_seed(seed, {
    stream_after <- if (!is.null(plan$prepare)) plan$prepare(n_sims)
    seeds <- if (plan$seeded) dw_chunk_seeds(n_sims, chunk)
    acc <- NULL
    done <- 0
    for (k in seq_len(n_chunks)) {
      n <- min(chunk, n_sims - done)
      trials <- oc_chunk(plan, n, seeds[k])
      acc <- oc_fold(acc, oc_tally(plan, trials))
      if (keep_trials) kept[[k]] <- trials
      done <- done + n
      if (!is.null(pb)) utils::setTxtProgressBar(pb, done)
    }
    if (!is.null(stream_after)) assign(".Random.seed", stream_after, envir = globalenv())
    acc
  })
  oc_finish(plan, acc, seed = seed,
            trials = if (keep_trials) bind_trials(kept, plan$chunk_totals))
}

# Concatenate chunk results along the trial index (the first dimension of every element); the
# elements named in `totals` are counts over a chunk, which are added.
bind_trials <- function(parts, totals = character()) {
  out <- parts[[1]]
  if (length(parts) == 1L) return(out)
  for (nm in names(out)) {
    pieces <- lapply(parts, `[[`, nm)
    d <- dim(pieces[[1]])
    if (nm %in% totals) {
      out[[nm]] <- Reduce(`+`, pieces)
    } else if (is.null(d)) {
      out[[nm]] <- unlist(pieces, use.names = FALSE)
    } else {
      rows <- vapply(pieces, function(p) dim(p)[1], 1L)
      flat <- do.call(rbind, lapply(pieces, function(p) matrix(p, nrow = dim(p)[1])))
      dim(flat) <- c(sum(rows), d[-1])
      out[[nm]] <- flat
    }
  }
  out
}

#' Operating characteristics of a simulated design
#'
#' Every `simulate_oc()` method returns a `dw_oc` object. It holds these
#' summaries, each with its Monte Carlo standard error (a percentage's SE is
#' `100 * sqrt(p * (1 - p) / n_sims)`, a mean's is `sd / sqrt(n_sims)`):
#' * `doses`: per dose, the true probabilities, the percentage of trials that
#'   selected the dose, and the mean count of patients and events;
#' * `no_selection`: the percentage of trials that selected no dose, by reason;
#' * `stopping`: the percentage of trials ending for each reason;
#' * `overall`: the mean sample size (and the mean duration where time is
#'   simulated) and any design-specific means.
#'
#' The summaries are accumulated chunk by chunk from counts, sums and sums of
#' squares, so the memory a simulation takes does not grow with `n_sims`. The
#' per-trial results are kept in `trials` only when `simulate_oc()` is called
#' with `keep_trials = TRUE` (otherwise `trials` is `NULL`); they take memory
#' in proportion to `n_sims`.
#'
#' `print()` shows the table a protocol shows; `summary()` returns the tables;
#' `as.data.frame()` the per-dose table; `plot()` draws the selection
#' percentage and mean patients per dose.
#'
#' @param x,object A `dw_oc` object.
#' @param digits Decimal places shown.
#' @param ... Further arguments (unused, or passed to graphics functions).
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45), n_sims = 500, seed = 1)
#' summary(oc)
#' head(as.data.frame(oc))
#' plot(oc)
#' @name dw_oc
NULL

fmt_est <- function(est, se, digits) {
  out <- formatC(est, format = "f", digits = digits)
  ok <- !is.na(se)
  out[ok] <- paste0(out[ok], " (", formatC(se[ok], format = "f", digits = digits), ")")
  out
}

# The per-dose table as printed: truth columns, then "estimate (SE)" cells.
oc_dose_display <- function(x, digits) {
  d <- x$doses
  out <- data.frame(row.names = d$dose)
  for (nm in x$truth_names) out[[nm]] <- formatC(d[[nm]], format = "f", digits = 2)
  out[[paste(x$selection_name, "selected %")]] <- fmt_est(d$selected_pct, d$selected_se, digits)
  for (nm in x$metric_names) {
    out[[nm]] <- fmt_est(d[[paste0(nm, "_mean")]], d[[paste0(nm, "_se")]], digits)
  }
  out
}

# No-selection reasons, stopping reasons and overall means, as every summary prints them.
print_oc_footer <- function(x, digits) {
  cat(sprintf("\nNo %s selected: %s%%\n", x$selection_name,
              formatC(sum(x$no_selection$pct), format = "f", digits = digits)))
  for (k in seq_len(nrow(x$no_selection))) {
    cat(sprintf("  %-48s %s%%\n", x$no_selection$reason[k],
                fmt_est(x$no_selection$pct[k], x$no_selection$se[k], digits)))
  }
  cat("Trial ended because:\n")
  for (k in seq_len(nrow(x$stopping))) {
    cat(sprintf("  %-48s %s%%\n", x$stopping$reason[k],
                fmt_est(x$stopping$pct[k], x$stopping$se[k], digits)))
  }
  for (k in seq_len(nrow(x$overall))) {
    cat(sprintf("Mean %s: %s\n", tolower(x$overall$quantity[k]),
                fmt_est(x$overall$mean[k], x$overall$se[k], digits)))
  }
}

#' @rdname dw_oc
#' @export
print.dw_oc <- function(x, digits = 1, ...) {
  cat(sprintf("%s operating characteristics: %d simulated trials%s\n", x$design_name,
              x$n_sims, if (is.null(x$seed)) "" else sprintf(" (seed %s)", x$seed)))
  cat("Estimates with Monte Carlo standard errors in parentheses.\n\n")
  print(oc_dose_display(x, digits), right = TRUE)
  print_oc_footer(x, digits)
  invisible(x)
}

#' @rdname dw_oc
#' @export
summary.dw_oc <- function(object, ...) {
  structure(list(design_name = object$design_name, n_sims = object$n_sims,
                 doses = object$doses, no_selection = object$no_selection,
                 stopping = object$stopping, overall = object$overall),
            class = "summary.dw_oc")
}

#' @export
print.summary.dw_oc <- function(x, ...) {
  cat(sprintf("%s operating characteristics over %d trials\n\nPer dose:\n", x$design_name,
              x$n_sims))
  print(x$doses, row.names = FALSE, digits = 4)
  cat("\nNo selection:\n")
  print(x$no_selection, row.names = FALSE, digits = 4)
  cat("\nStopping:\n")
  print(x$stopping, row.names = FALSE, digits = 4)
  cat("\nOverall:\n")
  print(x$overall, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname dw_oc
#' @param row.names,optional Ignored; present for the generic.
#' @export
as.data.frame.dw_oc <- function(x, row.names = NULL, optional = FALSE, ...) x$doses

#' @rdname dw_oc
#' @param main Title of the plot.
#' @export
plot.dw_oc <- function(x, main = NULL, ...) {
  d <- x$doses
  op <- graphics::par(mfrow = c(1, 2), mar = c(5, 4, 3, 1))
  on.exit(graphics::par(op))
  sel <- c(d$selected_pct, sum(x$no_selection$pct))
  names(sel) <- c(d$dose, "None")
  graphics::barplot(sel, las = 2, ylim = c(0, 100), col = c(rep("steelblue", nrow(d)), "grey"),
                    ylab = "% of trials", main = paste(x$selection_name, "selection"), ...)
  pts <- d[[paste0(x$metric_names[1], "_mean")]]
  names(pts) <- d$dose
  graphics::barplot(pts, las = 2, col = "darkseagreen", ylab = "Mean per trial",
                    main = paste("Mean", tolower(x$metric_names[1])), ...)
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, line = -1.5, font = 2)
  invisible(x)
}
