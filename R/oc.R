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
#   5. nothing for the summaries every design shares (each dose's share of the patients, the
#      total of every count per trial, overdosing, the largest sample size): they come from the
#      first per-dose quantity (the patients), the first overall one (the sample size) and the
#      first truth column, compared with design$target_tox or design$target. Pass `tox_target`
#      when that column is not compared with those (NULL: no overdosing measures), and
#      `max_sample_size` when the design can exceed what oc_max_sample_size() counts.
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
# numbers per trial in their largest array. Every chunk costs a native call and a tally whose
# fixed part is worth thousands of BOIN trials, so chunks are as large as keeps each array near
# 160,000 numbers (1.3 MB), and at most 10,000 trials so that a progress bar moves. These designs
# give the same trials whatever the chunk size: each chunk continues the stream.
dw_stream_chunk_size <- function(width) {
  as.integer(min(10000, max(1000, floor(160000 / max(width, 1)))))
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
# - tox_target: the target that the first truth column (the true DLT rate, or the toxicity score
#   rate of a graded design) is compared with to find the overly toxic doses (see
#   oc_overdose_doses()); NULL for none.
# - max_sample_size: the largest sample size the design can reach (see oc_max_sample_size()).
# - unused_stops, unused_reasons: stop codes and no-selection reason codes of rules that the
#   design leaves off (an extra safety rule not asked for, an early stop beyond reach); the
#   printed summary leaves their rows out while no trial has them. The data keep every row.
# Every plan's tally also holds the summaries that every design shares (oc_common_tally()).
oc_plan <- function(design, design_name, truth, run, measure, no_select_labels, stop_labels,
                    selection_name = "MTD", dose_labels = NULL, seeded = FALSE,
                    chunk_size = if (seeded) dw_chunk_size else
                      dw_stream_chunk_size(length(truth[[1]])),
                    chunk_totals = character(), prepare = NULL, extra = list(),
                    finish = NULL, class = character(), tox_target = oc_tox_target(design),
                    max_sample_size = oc_max_sample_size(design, length(truth[[1]])),
                    unused_stops = integer(), unused_reasons = integer()) {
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
               class = class, tox_target = tox_target,
               overdose = oc_overdose_doses(truth[[1]], tox_target),
               max_sample_size = max_sample_size, unused_stops = unused_stops,
               unused_reasons = unused_reasons,
               # Sample sizes are counted in bins 0..size_bins - 1 (larger ones in the last), well
               # beyond the largest the design can reach so that a larger one would show.
               size_bins = as.integer(2 * (if (is.finite(max_sample_size))
                 min(max_sample_size, 1e5) else 5000) + 101))
  class(plan) <- "dw_oc_plan"
  plan
}

# ---- Summaries every design shares ------------------------------------------------------------
#
# Overdosing, as this package defines it (the papers of the designs use several definitions): a
# dose (or combination) is overly toxic when its true DLT rate is above the design's target DLT
# rate (strictly: a rate equal to the target is not); for a design on graded toxicity, when its
# true toxicity score rate is above the target score rate. With true rates that increase with
# the dose, the overly toxic doses are exactly the doses above the true MTD, the highest dose
# whose true rate is at or below the target (all doses when even the lowest is above it), so
# "patients treated above the true MTD" counts the patients treated at overly toxic doses.

# The target of a design's toxicity: target_tox of the phase I/II designs that name it so, else
# target; NULL when the design has neither.
oc_tox_target <- function(design) {
  t <- if (!is.null(design$target_tox)) design$target_tox else design$target
  if (is.numeric(t) && length(t) == 1L && !is.na(t)) t else NULL
}

# Indices of the overly toxic doses (combinations): true rate above the target.
oc_overdose_doses <- function(true_tox, target) {
  if (is.null(target)) return(NULL)
  which(as.vector(true_tox) > target)
}

# The largest sample size a design can reach: its planned cohorts (fixed sizes or a vector of
# sizes, capped by `max_n`), plus what a titration phase or backfill patients add beyond them.
# NA when the design has no planned number of cohorts.
oc_max_sample_size <- function(design, n_cells) as.double(oc_max_n(design, n_cells))

oc_max_n <- function(design, n_cells) {
  m <- design$cohort_size
  k <- design$n_cohorts
  planned <- if (!is.null(design$cohort_sizes)) sum(design$cohort_sizes) else
    if (!is.null(k) && !is.null(m)) sum(k) * m else NA_real_
  if (is.na(planned)) return(NA_real_)
  total <- planned
  if (isTRUE(design$titration)) {
    if (!is.null(design$n_dose_a)) {
      # One patient at each combination of the path up the grid, the last one counted in the
      # first cohort when that cohort has more than one patient.
      path <- design$n_dose_a + design$n_dose_b - 1
      total <- planned + if (m > 1) path - 1 else path
    } else {
      # One patient per dose up to titration_max_dose (T of J doses): without a DLT below dose J
      # the first full cohort follows at T + 1; otherwise the last titration patient is the
      # first of a cohort (when it has more than one patient). Only that completed cohort may
      # pass the cap max_n.
      tm <- if (is.null(design$titration_max_dose)) n_cells else min(design$titration_max_dose,
                                                                       n_cells)
      total <- planned + if (tm < n_cells || m == 1) tm else n_cells - 1
      if (!is.null(design$max_n)) total <- min(total, max(design$max_n, tm + m - 1))
      return(total)
    }
  }
  if (!is.null(design$max_n)) total <- min(total, design$max_n)
  # Backfill patients do not count towards the cohorts: each dose below the dose-finding one can
  # take them until it holds bf_cap (BOIN with backfill) or n_stop (BF-BOIN-ET) patients.
  if (inherits(design, "backfill_design")) total <- total + (n_cells - 1) * design$bf_cap
  if (inherits(design, "bf_boin_et_design")) total <- total + (n_cells - 1) * design$n_stop
  total
}

# Whether a rule that acts once a dose holds `n` patients can ever act: `n` is within what one dose
# can hold, the design's largest sample size counted as for two doses (one more titration patient,
# or one dose's backfill patients). A larger `n`, such as an early stop at 100 patients in a trial
# of 30, leaves the rule off, and the design's print leaves it out.
dw_rule_reachable <- function(design, n) {
  most <- oc_max_sample_size(design, 2L)
  !is.null(n) && length(n) == 1L && n > 0 && (is.na(most) || n <= most)
}

# The codes, among `codes` (named by rule), of the rules that a design leaves off: "extrasafe"
# (no extra safety rule), "earlystop" (an early stop at `n_stop` patients that no dose can reach),
# "max_n" (no sample-size cap), "strict_stop" and "bound_mtd" (those options off). Printed
# summaries leave out the rows of these codes while no trial has them (see oc_plan()).
dw_unused_codes <- function(design, codes, n_stop = design$n_earlystop) {
  off <- c(extrasafe = !isTRUE(design$extrasafe), earlystop = !dw_rule_reachable(design, n_stop),
           max_n = is.null(design$max_n), strict_stop = !isTRUE(design$strict_stop),
           bound_mtd = !isTRUE(design$bound_mtd))
  as.integer(codes[names(codes) %in% names(off)[off]])
}

# What every design's tally holds besides its own quantities: from the patients per dose (the
# first per-dose quantity) and the sample size (the first overall one), per trial, the patients
# treated at overly toxic doses and the cross-products that the ratio estimates need, the trials
# selecting an overly toxic dose, and a histogram of the sample sizes. `g` and `s1`: the
# cross-product and the column sums of the patients per dose, when the per-dose moments formed
# them.
oc_common_tally <- function(plan, m, g = NULL, s1 = NULL) {
  pts <- m$per_dose[[1]]
  over_doses <- plan$overdose
  if (is.null(g)) {
    # Many doses: per trial, the patients and the patients at overly toxic doses.
    tot <- rowSums(pts)
    over <- if (length(over_doses)) rowSums(pts[, over_doses, drop = FALSE]) else 0 * tot
    sums <- c(sum(tot), sum(over))
    squares <- c(sum(tot * tot), sum(over * tot), sum(over * tot), sum(over * over))
    cross <- colSums(pts * tot)
  } else {
    # From the cross-product of the patients per dose (g = crossprod(pts), which the per-dose
    # moments already form), without a pass over the trials.
    cross <- rowSums(g)
    sums <- c(sum(s1), sum(s1[over_doses]))
    sq_over <- sum(g[over_doses, over_doses])
    sq_cross <- sum(cross[over_doses])
    squares <- c(sum(g), sq_cross, sq_cross, sq_over)
    tot <- NULL
  }
  size <- m$overall[[1]]
  if (is.character(size)) {
    size <- if (identical(size, names(m$per_dose)[1])) {
      if (is.null(tot)) rowSums(pts) else tot
    } else {
      rowSums(m$per_dose[[size]])
    }
  } else if (is.double(size)) {
    size <- round(size)
  }
  # Trials selecting an overly toxic dose: from the selection counts at the end, except for
  # designs that select several doses per trial, which count here.
  sel_over <- 0
  if (!is.null(m$selected_cells)) {
    n <- length(m$selected)
    hit <- m$selected_cells %in% over_doses
    sel_over <- sum(tabulate(rep_len(seq_len(n), length(hit))[hit], n) > 0)
  }
  if (length(size) && max(size) >= plan$size_bins) size <- pmin(size, plan$size_bins - 1)
  hist <- oc_count_codes(size, plan$size_bins)
  list(sums = sums, squares = squares, cross = as.vector(cross), sel_over = sel_over,
       multi = as.double(!is.null(m$selected_cells)), size_hist = hist)
}

# A ratio of two means, sum(x) / sum(y) over N trials, as a percentage, with its Monte Carlo
# standard error by the delta method: sd(x - R y) / (sqrt(N) mean(y)). sxy: sum of x * y.
oc_ratio_pct <- function(sx, sxx, sy, syy, sxy, N) {
  r <- if (sy > 0) sx / sy else rep(NA_real_, length(sx))
  if (N < 2 || sy <= 0) return(list(pct = 100 * r, se = rep(NA_real_, length(sx))))
  vxx <- sxx - sx * sx / N
  vyy <- syy - sy * sy / N
  vxy <- sxy - sx * sy / N
  v <- pmax(vxx - 2 * r * vxy + r * r * vyy, 0) / (N - 1)
  list(pct = 100 * r, se = 100 * sqrt(v / N) / (sy / N))
}

# The shared summaries of a finished run (see oc_common_tally()).
oc_common_finish <- function(oc, plan, parts) {
  N <- parts$n
  cm <- parts$common
  pd1 <- parts$per_dose[[1]]
  # Each dose's share of all the patients treated in the simulated trials.
  # sums: patients, patients at overly toxic doses; squares: the 2 x 2 cross-products of both.
  tot <- list(s1 = cm$sums[1], s2 = cm$squares[1])
  over <- list(s1 = cm$sums[2], s2 = cm$squares[4], cross = cm$squares[2])
  share <- oc_ratio_pct(pd1$s1, pd1$s2, tot$s1, tot$s2, cm$cross, N)
  nm <- names(parts$per_dose)[1]
  d <- unclass(oc$doses)
  at <- match(paste0(nm, "_se"), names(d))
  d <- c(d[seq_len(at)], stats::setNames(list(share$pct, share$se), paste0(nm, c("_pct", "_pct_se"))),
         d[-seq_len(at)])
  oc$doses <- oc_frame(d)
  over_mean <- oc_mean_se(over$s1, over$s2, N)
  over_pct <- oc_ratio_pct(over$s1, over$s2, tot$s1, tot$s2, over$cross, N)
  sel <- oc_pct_se(if (cm$multi > 0) cm$sel_over else sum(parts$selected[plan$overdose]), N)
  oc$overdosing <- if (!is.null(plan$tox_target)) {
    oc_frame(list(
      quantity = c("Patients treated above the true MTD (mean per trial)",
                   "Patients treated above the true MTD (% of patients)",
                   "Trials selecting an overly toxic dose (%)"),
      estimate = c(over_mean$mean, over_pct$pct, sel$pct),
      se = c(over_mean$se, over_pct$se, sel$se)))
  }
  oc$tox_target <- plan$tox_target
  oc$overdose_doses <- plan$overdose
  used <- which(cm$size_hist > 0)
  oc$sample_size <- list(max_possible = plan$max_sample_size,
                         largest = if (length(used)) max(used) - 1 else NA_real_,
                         counts = cm$size_hist[seq_len(max(used, 1L))])
  oc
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
# diagonal) and the squared totals (the sum of all its entries) at less cost than squaring; with
# `keep_g` it is returned too (as `g`), for the summaries that every design shares.
oc_dose_moments <- function(x, total = FALSE, keep_g = FALSE) {
  s1 <- colSums(x)
  if (ncol(x) <= 16L) {
    g <- crossprod(x)
    out <- list(s1 = s1, s2 = diag(g))
    if (total) out$total <- list(s1 = sum(s1), s2 = sum(g))
    if (keep_g) out$g <- g
    return(out)
  }
  out <- list(s1 = s1, s2 = colSums(oc_square(x)))
  if (total) out$total <- oc_moments(rowSums(x))
  out
}

# Every per-dose count but the patients (DLTs, responses, scores) is also summarised per trial, as
# its total over the doses, unless the design's overall quantities already name it.
oc_add_totals <- function(m) {
  named <- unlist(m$overall[vapply(m$overall, is.character, TRUE)], use.names = FALSE)
  for (nm in setdiff(names(m$per_dose)[-1], named)) {
    if (is.null(m$overall[[nm]])) m$overall[[nm]] <- nm
  }
  m
}

# Counts of the codes 0..(n - 1) of a per-trial vector of whole numbers; other codes are not
# counted. When every code is in range, tabulate() counts the codes 1..(n - 1) as they stand and
# code 0 is the rest, which spares a shifted copy of the codes.
oc_count_codes <- function(code, n) {
  if (n >= 1L && length(code) && !anyNA(code) && min(code) >= 0 && max(code) < n) {
    tab <- tabulate(code, n - 1L)
    return(c(length(code) - sum(tab), tab))
  }
  tabulate(code + 1L, n)
}

# Summarises one chunk's per-trial results into a tally; see the overview above. The tally is a
# numeric vector, so that tallies add with `+`; its attribute "parts" is the list of named parts
# it was flattened from (the counts, and the sums and sums of squares of each quantity), which
# oc_parts() restores.
oc_tally <- function(plan, trials) {
  m <- oc_add_totals(plan$measure(trials))
  cells <- if (is.null(m$selected_cells)) m$selected else m$selected_cells
  # An overall quantity given as the name of a per-dose one is its per-trial total.
  totals <- unlist(m$overall[vapply(m$overall, is.character, TRUE)], use.names = FALSE)
  per_dose <- m$per_dose
  for (nm in names(per_dose)) {
    per_dose[[nm]] <- oc_dose_moments(per_dose[[nm]], nm %in% totals, nm == names(per_dose)[1])
  }
  g <- per_dose[[1]]$g
  s1 <- per_dose[[1]]$s1
  per_dose[[1]]$g <- NULL
  overall <- m$overall
  for (nm in names(overall)) {
    x <- overall[[nm]]
    overall[[nm]] <- if (is.character(x)) per_dose[[x]]$total else oc_moments(x)
  }
  for (nm in totals) per_dose[[nm]]$total <- NULL
  parts <- list(n = length(m$selected), selected = tabulate(cells, plan$n_cells),
                none = if (anyNA(m$selected)) {
                  oc_count_codes(m$reason[is.na(m$selected)], max(plan$no_select_codes, 0L) + 1L)
                } else {
                  integer(max(plan$no_select_codes, 0L) + 1L)
                },
                stop = oc_count_codes(m$stop_code, max(plan$stop_codes) + 1L),
                per_dose = per_dose, overall = overall, sums = lapply(m$sums, oc_moments),
                counts = lapply(m$counts, function(x) {
                  storage.mode(x) <- "double"
                  x
                }),
                common = oc_common_tally(plan, m, g, s1))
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
    # The tally has no names, so the subset is a plain vector.
    out <- .subset(tally, pos + seq_len(n))
    pos <<- pos + n
    d <- dim(x)
    if (!is.null(d)) dim(out) <- d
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
             stopping = stopping, overall = overall, trials = trials, extra = plan$extra,
             unused_rows = list(stopping = plan$stop_codes %in% plan$unused_stops,
                                no_selection = plan$no_select_codes %in% plan$unused_reasons))
  class(oc) <- c(plan$class, "dw_oc")
  oc <- oc_common_finish(oc, plan, tally)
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
#' summaries, each with its Monte Carlo standard error where it is an
#' estimate (a percentage of trials has SE `100 * sqrt(p * (1 - p) / n_sims)`,
#' a mean `sd / sqrt(n_sims)`, a share of patients the delta-method SE of a
#' ratio of means, `sd(x - R * y) / (sqrt(n_sims) * mean(y))`):
#' * `doses`: per dose, the true probabilities, the percentage of trials that
#'   selected the dose, the mean count of patients and events, and the dose's
#'   share of all patients treated (`Patients_pct`: its mean patients over the
#'   mean sample size, as a percentage);
#' * `no_selection`: the percentage of trials that selected no dose, by reason;
#' * `stopping`: the percentage of trials ending for each reason;
#' * `overall`: the mean sample size, the mean total of every count per trial
#'   (DLTs, responses), the mean duration where time is simulated, and any
#'   design-specific means;
#' * `overdosing`: the mean number and the percentage of patients treated
#'   above the true MTD, and the percentage of trials selecting an overly
#'   toxic dose (see below);
#' * `sample_size`: `max_possible`, the largest sample size the design can
#'   reach (its cohorts, plus what a titration phase or backfill patients can
#'   add; for backfill designs an upper bound: every dose below the top one
#'   filled to its backfill cap), `largest`, the largest sample size among
#'   the simulated trials, and `counts`, the number of trials of each sample
#'   size from 0.
#'
#' **Overdosing** (this package's definition; the designs' papers use
#' several): a dose, or a combination, is *overly toxic* when its true DLT
#' rate is strictly above the design's target DLT rate (`target`, or
#' `target_tox` of the phase I/II designs); for the designs on graded
#' toxicity (gBOIN, gBOIN-ET), when its true toxicity score rate is above the
#' target score rate. A rate equal to the target is not overly toxic. When the
#' true rates increase with the dose, the overly toxic doses are exactly the
#' doses *above the true MTD*, the highest dose whose true rate is at or
#' below the target, so the patients treated above the true MTD are the
#' patients treated at overly toxic doses. The overly toxic doses of the
#' scenario are in `overdose_doses`, the target in `tox_target`.
#'
#' The summaries are accumulated chunk by chunk from counts, sums and sums of
#' squares, so the memory a simulation takes does not grow with `n_sims`. The
#' per-trial results are kept in `trials` only when `simulate_oc()` is called
#' with `keep_trials = TRUE` (otherwise `trials` is `NULL`); they take memory
#' in proportion to `n_sims`.
#'
#' `print()` shows the tables a protocol shows; `summary()` returns the
#' tables; `as.data.frame()` gives every summary as one long data frame with
#' the columns `design`, `scenario`, `dose`, `drug_a`, `drug_b` (the levels of
#' a combination; `NA` for a single agent), `quantity`, `detail` (the reason
#' of a stopping or no-selection row, or the grade or outcome category of a
#' row by category), `estimate` and `se` (`NA` for what is
#' not an estimate, such as the true rates). Quantity names are snake_case
#' (`selected_pct`, `patients_mean`, `patients_pct`, `dlts_mean`,
#' `true_dlt_rate`, `sample_size_mean`, `stopped_pct`, `no_selection_pct`,
#' `overdose_patients_mean`, `overdose_patients_pct`, `overdose_selection_pct`,
#' `max_sample_size`, `largest_sample_size`, and where the design reports
#' them `stage2_pct`, `grade_patients_mean`, `grade_patients_pct`,
#' `tox_category_patients_mean`, `eff_category_patients_mean`,
#' `fits_not_converged`, `response_fits_not_finite`); rows of one dose have its
#' label in `dose`, rows about the whole trial `NA`. Frames of several designs
#' and scenarios `rbind()` into one. `plot()` draws the selection percentage
#' per dose with its Monte Carlo error bars (plus and minus 1.96 SE), the
#' true rates and the target, the mean patients per dose with error bars,
#' and the trial durations where the design simulates time; graphics
#' arguments in `...` (such as `col`, `border`, `cex.names`, `las`) go to
#' every panel.
#'
#' @param x,object A `dw_oc` object.
#' @param digits Decimal places shown.
#' @param ... For `as.data.frame()`, nothing (an unknown argument is an
#'   error); for `plot()`, graphics arguments; otherwise unused.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#'
#'   Zhou H, Yuan Y, Nie L (2018). Accuracy, safety, and reliability of novel
#'   phase I trial designs. *Clinical Cancer Research*, 24(18), 4357-4364.
#'   \doi{10.1158/1078-0432.CCR-18-0168}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45), n_sims = 500, seed = 1)
#' summary(oc)
#' df <- as.data.frame(oc, scenario = "S1")
#' df[df$quantity == "selected_pct", ]
#' plot(oc, col = "orange")
#' @name dw_oc
NULL

# "estimate (SE)" cells; the SE left out where it is NA.
fmt_est <- function(est, se, digits) {
  out <- formatC(est, format = "f", digits = digits)
  ok <- !is.na(se)
  out[ok] <- paste0(out[ok], " (", formatC(se[ok], format = "f", digits = digits), ")")
  out
}

# A label inside a sentence: "Patients" -> "patients", but "DLTs" stays as it is.
oc_lower <- function(s) ifelse(grepl("^[A-Z][a-z]", s), paste0(tolower(substr(s, 1, 1)),
                                                                 substring(s, 2)), s)

# snake_case names for data frames: "True DLT rate" -> "true_dlt_rate".
oc_snake <- function(s) gsub("^_+|_+$", "", gsub("[^a-z0-9]+", "_", tolower(s)))

# A count of one with a singular noun: "1 DLTs in 1 patients" reads "1 DLT in 1 patient". The
# nouns are those that this package's messages, reasons and prints count.
dw_plural <- function(text) {
  if (!is.character(text) || !length(text)) return(text)
  text <- gsub("(^|[^0-9.,A-Za-z_])1 toxicities\\b", "\\11 toxicity", text, perl = TRUE)
  gsub(paste0("(^|[^0-9.,A-Za-z_])1 (DLT|patient|response|responder|cohort|trial|suspension|",
              "combination|dose|subtrial|event)s\\b"), "\\11 \\2", text, perl = TRUE)
}

# The package's sprintf: base::sprintf() with counts of one written with a singular noun (see
# dw_plural()), so that every print, reason and message of every design reads "1 DLT", never
# "1 DLTs", without a plural rule at each of their many call sites.
sprintf <- function(fmt, ...) dw_plural(base::sprintf(fmt, ...))

# Numbers of a table as a reader wants them: whole-number columns as whole numbers, others with
# `digits` decimals (fewer for columns of numbers from 10 up); a positive value that would show as zero reads "<0.001" (for 3 digits), and
# in a column of probabilities a value that would show as one reads ">0.999", so that neither
# 2.05e-33 nor 0.2857143 is printed.
dw_format_number <- function(x, digits = 3) {
  if (!is.numeric(x)) return(x)
  ok <- is.finite(x)
  if (all(!ok | x == round(x))) {
    out <- ifelse(ok, formatC(x, format = "d", big.mark = ""),
                  ifelse(is.na(x), "NA", as.character(x)))
    return(out)
  }
  # Columns of larger numbers (utilities on 0-100) keep `digits` significant digits, at least one
  # decimal; probabilities and other small numbers `digits` decimals.
  top <- max(abs(x[ok]), 0)
  if (top >= 10) digits <- max(digits - 1L - floor(log10(top)), 1L)
  out <- formatC(x, format = "f", digits = digits)
  out[!ok] <- ifelse(is.na(x[!ok]), "NA", as.character(x[!ok]))
  tiny <- 0.5 * 10^-digits
  small <- ok & x > 0 & x < tiny
  out[small] <- paste0("<", formatC(10^-digits, format = "f", digits = digits))
  if (all(x[ok] >= 0 & x[ok] <= 1)) {
    big <- ok & x < 1 & x >= 1 - tiny
    out[big] <- paste0(">", formatC(1 - 10^-digits, format = "f", digits = digits))
  }
  out[ok & x < 0 & x > -tiny] <- formatC(0, format = "f", digits = digits)
  out
}

# Prints a data frame with its numbers formatted by dw_format_number(), without row names.
dw_print_table <- function(df, digits = 3) {
  shown <- lapply(df, dw_format_number, digits = digits)
  shown <- as.data.frame(shown, stringsAsFactors = FALSE, check.names = FALSE,
                         optional = TRUE)
  names(shown) <- names(df)
  print(shown, row.names = FALSE, right = TRUE)
  invisible(df)
}

# A list of labels in a sentence, the first `max` of them.
oc_label_list <- function(labels, max = 8L) {
  if (length(labels) > max) labels <- c(labels[seq_len(max)], "...")
  paste(labels, collapse = ", ")
}

# The per-dose table as printed: truth columns, then "estimate (SE)" cells; the patients' share
# follows the mean patients.
oc_dose_display <- function(x, digits) {
  d <- x$doses
  out <- data.frame(row.names = d$dose)
  for (nm in x$truth_names) out[[nm]] <- formatC(d[[nm]], format = "f", digits = 2)
  out[[paste(x$selection_name, "selected %")]] <- fmt_est(d$selected_pct, d$selected_se, digits)
  for (nm in x$metric_names) {
    out[[nm]] <- fmt_est(d[[paste0(nm, "_mean")]], d[[paste0(nm, "_se")]], digits)
    pct <- d[[paste0(nm, "_pct")]]
    if (!is.null(pct)) out[[paste("%", oc_lower(nm))]] <- fmt_est(pct, d[[paste0(nm, "_pct_se")]],
                                                                  digits)
  }
  out
}

# No-selection reasons, stopping reasons, overall means, overdosing and the sample size, as every
# summary prints them.
print_oc_footer <- function(x, digits) {
  w <- max(48L, nchar(c(x$no_selection$reason, x$stopping$reason)))
  cat(sprintf("\nNo %s selected: %s%%\n", x$selection_name,
              formatC(sum(x$no_selection$pct), format = "f", digits = digits)))
  # Rows of rules that the design leaves off are left out while no trial has them.
  shown <- function(tab) {
    off <- x$unused_rows[[tab]]
    rows <- seq_len(nrow(x[[tab]]))
    if (is.null(off)) rows else rows[!(off & x[[tab]]$pct == 0)]
  }
  for (k in shown("no_selection")) {
    cat(sprintf("  %-*s %s%%\n", w, x$no_selection$reason[k],
                fmt_est(x$no_selection$pct[k], x$no_selection$se[k], digits)))
  }
  cat("Trial ended because:\n")
  for (k in shown("stopping")) {
    cat(sprintf("  %-*s %s%%\n", w, x$stopping$reason[k],
                fmt_est(x$stopping$pct[k], x$stopping$se[k], digits)))
  }
  for (k in seq_len(nrow(x$overall))) {
    cat(sprintf("Mean %s: %s\n", oc_lower(x$overall$quantity[k]),
                fmt_est(x$overall$mean[k], x$overall$se[k], digits)))
  }
  ss <- x$sample_size
  if (!is.null(ss)) {
    cat(sprintf("Largest sample size: %s in the simulated trials; %s\n",
                format(ss$largest), if (is.na(ss$max_possible)) "no fixed maximum by the design"
                else sprintf("the design allows at most %s", format(ss$max_possible))))
  }
  od <- x$overdosing
  if (!is.null(od)) {
    what <- oc_lower(x$truth_names[1])
    doses <- x$doses$dose[x$overdose_doses]
    cat(sprintf("Overdosing (overly toxic: %s above the target %s; %s):\n", what,
                format(x$tox_target),
                if (length(doses)) paste("here", oc_label_list(doses)) else "none here"))
    cat(sprintf("  Patients treated %s: %s per trial, %s%% of patients\n",
                if (inherits(x, "dw_grid_oc")) "at overly toxic combinations" else
                  "above the true MTD", fmt_est(od$estimate[1], od$se[1], digits),
                fmt_est(od$estimate[2], od$se[2], digits)))
    cat(sprintf("  Trials selecting an overly toxic %s: %s%%\n",
                if (inherits(x, "dw_grid_oc")) "combination" else "dose",
                fmt_est(od$estimate[3], od$se[3], digits)))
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
                 stopping = object$stopping, overall = object$overall,
                 overdosing = object$overdosing, sample_size = object$sample_size[
                   c("max_possible", "largest")]),
            class = "summary.dw_oc")
}

#' @export
print.summary.dw_oc <- function(x, ...) {
  cat(sprintf("%s operating characteristics over %d trials\n\nPer dose:\n", x$design_name,
              x$n_sims))
  dw_print_table(x$doses, 3)
  cat("\nNo selection:\n")
  dw_print_table(x$no_selection, 3)
  cat("\nStopping:\n")
  dw_print_table(x$stopping, 3)
  cat("\nOverall:\n")
  dw_print_table(x$overall, 3)
  if (!is.null(x$overdosing)) {
    cat("\nOverdosing:\n")
    dw_print_table(x$overdosing, 3)
  }
  if (!is.null(x$sample_size)) {
    cat(sprintf("\nLargest sample size: %s simulated, %s possible\n",
                format(x$sample_size$largest), format(x$sample_size$max_possible)))
  }
  invisible(x)
}

#' @rdname dw_oc
#' @param row.names,optional Ignored; present for the generic.
#' @param scenario Label of the scenario, repeated in the `scenario` column
#'   (`NULL`: the object's own label, `x$scenario`, or `NA`).
#' @export
as.data.frame.dw_oc <- function(x, row.names = NULL, optional = FALSE, ..., scenario = NULL) {
  check_dots(...)
  if (is.null(scenario)) scenario <- if (is.null(x$scenario)) NA_character_ else x$scenario
  if (length(scenario) != 1L || !(is.character(scenario) || is.numeric(scenario) ||
                                  is.na(scenario))) {
    dw_fail("scenario", "a single label (a string or a number)", scenario)
  }
  d <- x$doses
  J <- nrow(d)
  rows <- list()
  add <- function(quantity, estimate, se = NA_real_, dose = NA_character_, drug_a = NA_integer_,
                  drug_b = NA_integer_, detail = NA_character_) {
    n <- max(length(estimate), 1L)
    rows[[length(rows) + 1L]] <<- list(dose = rep_len(as.character(dose), n),
                                       drug_a = rep_len(as.integer(drug_a), n),
                                       drug_b = rep_len(as.integer(drug_b), n),
                                       quantity = rep_len(quantity, n),
                                       detail = rep_len(as.character(detail), n),
                                       estimate = as.double(estimate),
                                       se = rep_len(as.double(se), n))
  }
  per_dose <- function(quantity, estimate, se = NA_real_) {
    add(quantity, estimate, se, dose = d$dose,
        drug_a = if (is.null(d$drug_a)) NA_integer_ else d$drug_a,
        drug_b = if (is.null(d$drug_b)) NA_integer_ else d$drug_b)
  }
  for (nm in x$truth_names) per_dose(oc_snake(nm), d[[nm]])
  per_dose("selected_pct", d$selected_pct, d$selected_se)
  for (nm in x$metric_names) {
    per_dose(paste0(oc_snake(nm), "_mean"), d[[paste0(nm, "_mean")]], d[[paste0(nm, "_se")]])
    if (!is.null(d[[paste0(nm, "_pct")]])) {
      per_dose(paste0(oc_snake(nm), "_pct"), d[[paste0(nm, "_pct")]], d[[paste0(nm, "_pct_se")]])
    }
  }
  add("no_selection_pct", sum(x$no_selection$pct))
  add(rep("no_selection_pct", nrow(x$no_selection)), x$no_selection$pct, x$no_selection$se,
      detail = x$no_selection$reason)
  add(rep("stopped_pct", nrow(x$stopping)), x$stopping$pct, x$stopping$se,
      detail = x$stopping$reason)
  add(paste0(oc_snake(x$overall$quantity), "_mean"), x$overall$mean, x$overall$se)
  if (!is.null(x$overdosing)) {
    add(c("overdose_patients_mean", "overdose_patients_pct", "overdose_selection_pct"),
        x$overdosing$estimate, x$overdosing$se)
  }
  if (!is.null(x$sample_size)) {
    add(c("max_sample_size", "largest_sample_size"),
        c(x$sample_size$max_possible, x$sample_size$largest))
  }
  # The summaries of some designs only: the share of trials reaching stage 2, the patients by
  # toxicity grade or outcome category (overall and per dose), and the fits that failed.
  ex <- x$extra
  if (length(ex$stage2) == 2L) add("stage2_pct", ex$stage2[1], ex$stage2[2])
  if (is.data.frame(ex$grades)) {
    g <- ex$grades
    add(rep("grade_patients_mean", nrow(g)), g$patients_mean, g$patients_se, detail = g$grade)
    add(rep("grade_patients_pct", nrow(g)), g$pct_of_patients, detail = g$grade)
  }
  by_category <- function(quantity, m) {
    if (is.matrix(m) && nrow(m) == J) {
      add(rep(quantity, length(m)), as.vector(m), dose = rep(d$dose, ncol(m)),
          detail = rep(colnames(m), each = J))
    }
  }
  by_category("grade_patients_mean", ex$grades_by_dose)
  by_category("tox_category_patients_mean", ex$tox_by_dose)
  by_category("eff_category_patients_mean", ex$eff_by_dose)
  if (!is.null(ex$not_converged)) add("fits_not_converged", ex$not_converged)
  if (!is.null(ex$resp_not_finite)) add("response_fits_not_finite", ex$resp_not_finite)
  cols <- lapply(stats::setNames(nm = names(rows[[1]])), function(k) {
    unlist(lapply(rows, `[[`, k), use.names = FALSE)
  })
  n <- length(cols$quantity)
  oc_frame(c(list(design = rep(x$design_name, n), scenario = rep(scenario, n)), cols))
}

# Arguments of a graphics call: the panel's own, replaced by the user's where both give one.
oc_graphics_args <- function(own, dots) {
  for (nm in names(dots)) own[nm] <- dots[nm]
  own
}

# Bars with their Monte Carlo error bars (estimate plus and minus 1.96 SE); returns the bar
# midpoints. The y axis holds the bars and the error bars.
oc_bars <- function(values, se, names, ylab, main, col, dots, room = 1.08) {
  hi <- values + 1.96 * ifelse(is.na(se), 0, se)
  ylim <- c(0, max(c(hi, 1e-9), na.rm = TRUE) * room)
  args <- oc_graphics_args(list(height = values, names.arg = names, las = 2, ylim = ylim,
                                col = col, ylab = ylab, main = main), dots)
  mids <- do.call(graphics::barplot, args)
  ok <- !is.na(se) & se > 0
  if (any(ok)) {
    graphics::arrows(mids[ok], pmax(values[ok] - 1.96 * se[ok], 0), mids[ok], hi[ok],
                     angle = 90, code = 3, length = 0.04)
  }
  list(mids = as.vector(mids), ylim = args$ylim)
}

# The durations of the kept trials, or else their histogram accumulated during the run (NULL when
# the design simulates no time).
oc_duration_hist <- function(x) {
  dur <- x$trials$duration
  if (length(dur)) return(graphics::hist(dur, breaks = 30, plot = FALSE))
  x$extra$duration_hist
}

#' @rdname dw_oc
#' @param main Title over the panels (`NULL`: the design's name and the
#'   number of simulated trials).
#' @export
plot.dw_oc <- function(x, main = NULL, ...) {
  dots <- list(...)
  d <- x$doses
  h <- oc_duration_hist(x)
  if (is.null(main)) {
    main <- sprintf("%s: operating characteristics of %d simulated trials", x$design_name,
                    x$n_sims)
  }
  op <- graphics::par(mfrow = c(1, if (is.null(h)) 2 else 3), mar = c(5, 4.2, 3, 4.2),
                      oma = c(0, 0, 2, 0))
  on.exit(graphics::par(op))
  # Selection: bars with error bars; the true rates (right axis, 0 to 1) and the target.
  sel <- c(d$selected_pct, sum(x$no_selection$pct))
  se <- c(d$selected_se, oc_pct_se(sum(x$no_selection$pct) / 100 * x$n_sims, x$n_sims)$se)
  bars <- oc_bars(sel, se, c(d$dose, "None"), "% of trials (error bars: 95% MC)",
                  paste(x$selection_name, "selection"),
                  c(rep("steelblue", nrow(d)), "grey"), dots, room = 1.45)
  rates <- Filter(function(v) all(v >= 0 & v <= 1), d[x$truth_names])
  if (length(rates)) {
    # Rates from 0 to 1 take the lower three quarters of the panel; the legend the rest.
    scale <- bars$ylim[2] * 0.72
    ltys <- seq_along(rates)
    for (k in seq_along(rates)) {
      graphics::lines(bars$mids[seq_len(nrow(d))], rates[[k]] * scale, type = "b", pch = 19,
                      lty = ltys[k], col = "firebrick")
    }
    graphics::axis(4, at = pretty(c(0, 1)) * scale, labels = pretty(c(0, 1)), las = 1,
                   col.axis = "firebrick")
    graphics::mtext("True rate", side = 4, line = 2.8, cex = 0.8, col = "firebrick")
    legend_text <- names(rates)
    legend_lty <- ltys
    if (!is.null(x$tox_target)) {
      graphics::abline(h = x$tox_target * scale, lty = 3, col = "firebrick")
      legend_text <- c(legend_text, sprintf("Target %s", format(x$tox_target)))
      legend_lty <- c(legend_lty, 3)
    }
    graphics::legend("top", legend = legend_text, ncol = 2, lty = legend_lty, col = "firebrick",
                     pch = c(rep(19, length(rates)), if (!is.null(x$tox_target)) NA),
                     bty = "n", cex = 0.75)
  }
  nm <- x$metric_names[1]
  oc_bars(d[[paste0(nm, "_mean")]], d[[paste0(nm, "_se")]], d$dose,
          "Mean per trial (error bars: 95% MC)", paste("Mean", oc_lower(nm)), "darkseagreen",
          dots)
  if (!is.null(h)) {
    args <- oc_graphics_args(list(h, col = "wheat", border = "white", xlab = "Duration",
                                  main = "Trial duration"), dots)
    do.call(graphics::plot, args)
    graphics::abline(v = x$overall$mean[x$overall$quantity == "Duration"], lty = 2)
  }
  graphics::mtext(main, outer = TRUE, line = 0.5, font = 2)
  invisible(x)
}
