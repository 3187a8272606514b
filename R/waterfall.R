# Waterfall design for two drugs: a sequence of BOIN subtrials that finds the MTD contour. Uses
# the grid helpers of comb_boin.R (checks, isotonic estimate, grid operating characteristics).

#' Waterfall design for two drugs
#'
#' Sets up the waterfall design (Zhang and Yuan 2016), which finds the MTD
#' contour of a grid of `n_dose_a` levels of drug A by `n_dose_b` levels of
#' drug B by running single-agent BOIN subtrials one after another, each
#' along a path of combinations:
#' * The first subtrial climbs drug A at the lowest level of drug B, then
#'   drug B at the highest level of drug A (an L-shaped path). Its candidate
#'   MTD, at row \eqn{a} (level of drug A) and column \eqn{b}, closes every
#'   combination to the right of it in its row.
#' * If that candidate lies on drug A alone (\eqn{b = 1}) below the top level
#'   of drug A, the higher levels of drug A are closed and, when the
#'   candidate's own data allow escalation, a side subtrial explores drug B at
#'   level \eqn{a} of drug A (from the second level of drug B).
#' * Each next subtrial runs along drug B (from its second level) at one level
#'   of drug A lower, starting one step diagonally from the last candidate
#'   (straight down from the last column), until a candidate lies at the
#'   lowest level of drug A, a subtrial finds no candidate, or the subtrials
#'   or the sample size (`cohort_size * sum(n_cohorts)`) are used up.
#'
#' Within a subtrial the decisions are BOIN's (see [boin_design()] and
#' [boin_boundaries()]): escalate along the path if \eqn{y \le \lfloor
#' n\lambda_e \rfloor}, de-escalate if \eqn{y \ge \lceil n\lambda_d \rceil};
#' a position and the rest of the path are eliminated if \eqn{n \ge 3} and
#' \eqn{P(p > \phi \mid y, n) >} `cutoff_eli` (Beta(1, 1) prior); a subtrial
#' ends when the position chosen for the next cohort already holds
#' `n_earlystop` patients or its cohorts are used. With `extrasafe` a
#' subtrial also stops at its first position when \eqn{P(p > \phi \mid y, n)
#' >} `cutoff_eli - offset` (Beta(y + 0.05, n - y + 0.1) during the
#' subtrial). The subtrial's candidate is the tried position, below the first
#' overly toxic one, whose isotonic estimate (shrunken rates
#' \eqn{(y + 0.05)/(n + 0.1)} weighted by the inverse of their Beta variance)
#' is closest to the target; with `bound_mtd` only estimates below
#' \eqn{\lambda_d} qualify.
#'
#' At the end the DLT rates of the grid are estimated by bivariate isotonic
#' regression (see [comb_boin_design()]) and, for each level of drug A from
#' the highest down, the tried, non-eliminated level of drug B whose estimate
#' is closest to the target is selected; a lower level of drug A never takes
#' a lower level of drug B than the level above it. These combinations form
#' the MTD contour.
#'
#' @param target Target DLT rate \eqn{\phi}.
#' @param n_dose_a,n_dose_b Number of levels of drug A (rows of the grid) and
#'   of drug B (columns, at least 2).
#' @param n_cohorts Cohorts of each subtrial, in the order the subtrials run
#'   (first, second, ...); its length is the most subtrials the trial runs. A
#'   single number is used for each of the `n_dose_a` subtrials the grid can
#'   need.
#' @param cohort_size Patients per cohort.
#' @param n_earlystop A subtrial ends when the position chosen for the next
#'   cohort already holds this many patients.
#' @param p_saf,p_tox See [boin_boundaries()].
#' @param cutoff_eli Posterior probability cut-off for elimination.
#' @param extrasafe Apply the extra safety stopping rule at the first position
#'   of each subtrial.
#' @param offset Amount by which the extra safety rule lowers `cutoff_eli`.
#' @param titration Start the first subtrial with one-patient titration.
#' @param bound_mtd Only estimates below \eqn{\lambda_d} can be a subtrial's
#'   candidate.
#' @param keep_failed_open A subtrial that ends without a candidate leaves
#'   its combinations open (and unrecorded in the grid counts) instead of
#'   eliminating them.
#' @return An object of class `c("waterfall_design", "dw_design")`.
#' @references Zhang L, Yuan Y (2016). A practical Bayesian design to
#'   identify the maximum tolerated dose contour for drug combination trials.
#'   *Statistics in Medicine*, 35(27), 4924-4936. \doi{10.1002/sim.7095}
#' @examples
#' d <- waterfall_design(target = 0.3, n_dose_a = 3, n_dose_b = 4,
#'                       n_cohorts = c(6, 4, 4))
#' d
#' @export
waterfall_design <- function(target, n_dose_a, n_dose_b, n_cohorts, cohort_size = 3,
                             n_earlystop = 12, p_saf = 0.6 * target, p_tox = 1.4 * target,
                             cutoff_eli = 0.95, extrasafe = FALSE, offset = 0.05,
                             titration = FALSE, bound_mtd = FALSE, keep_failed_open = FALSE) {
  check_prob(target, "target")
  n_dose_a <- check_count(n_dose_a, "n_dose_a", 1, 100)
  n_dose_b <- check_count(n_dose_b, "n_dose_b", 2, 100)
  n_cohorts <- check_count_vector(n_cohorts, "n_cohorts", lower = 1)
  if (length(n_cohorts) > 100 || sum(as.numeric(n_cohorts)) > 10000) {
    dw_fail("n_cohorts", "at most 100 subtrials of 10000 cohorts in all", n_cohorts)
  }
  if (length(n_cohorts) == 1L) n_cohorts <- rep(n_cohorts, n_dose_a)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(titration, "titration")
  check_flag(bound_mtd, "bound_mtd")
  check_flag(keep_failed_open, "keep_failed_open")
  n_max <- max(n_cohorts) * cohort_size + 1L
  tables <- comb_tables(lambda, target, cutoff_eli, n_max)
  dw_seal(structure(
    list(name = "Waterfall", target = target, n_dose_a = n_dose_a, n_dose_b = n_dose_b,
         n_cohorts = n_cohorts, cohort_size = cohort_size, n_earlystop = n_earlystop,
         p_saf = p_saf, p_tox = p_tox, lambda_e = lambda[["lambda_e"]],
         lambda_d = lambda[["lambda_d"]], cutoff_eli = cutoff_eli, extrasafe = extrasafe,
         offset = offset, titration = titration, bound_mtd = bound_mtd,
         keep_failed_open = keep_failed_open, tables = tables),
    class = c("waterfall_design", "dw_design")))
}

#' @export
print.waterfall_design <- function(x, ...) {
  cat("Waterfall design for two drugs (MTD contour)\n")
  cat(sprintf("  Grid: %d levels of drug A (rows) x %d levels of drug B (columns)\n",
              x$n_dose_a, x$n_dose_b))
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat(sprintf("  Up to %d subtrials with %s cohorts of %d (at most %d patients)%s\n",
              length(x$n_cohorts), paste(x$n_cohorts, collapse = ", "), x$cohort_size,
              sum(x$n_cohorts) * x$cohort_size,
              if (x$titration) "; the first starts with one-patient titration" else ""))
  cat(sprintf("  A subtrial ends when the next position already has %d patients\n",
              x$n_earlystop))
  if (x$bound_mtd) cat("  A subtrial's candidate must have an estimate below lambda_d\n")
  if (x$keep_failed_open) cat("  A subtrial without candidate leaves its combinations open\n")
  comb_print_tables(x, min(x$n_earlystop, max(x$n_cohorts) * x$cohort_size),
                    what = "a position (and the rest of the subtrial's path)",
                    where = "the first position of a subtrial")
  invisible(x)
}

waterfall_stop_labels <- c(
  "0" = "finished at the lowest level of drug A",
  "1" = "the first subtrial found no candidate",
  "2" = "a later subtrial found no candidate",
  "3" = "subtrials or sample size used up"
)

waterfall_reason_labels <- c("1" = "no combination selectable at any level of drug A")

# MTD contour of the trials of a simulation (or of one trial as arrays with one row): a trials x A
# matrix of drug-B levels, NA where a level of drug A has none.
waterfall_contour <- function(design, n_arr, y_arr, elim_arr) {
  fit <- comb_tox_fit(n_arr, y_arr)
  list(est = fit$est, contour = waterfall_choose_cpp(fit$est, n_arr, elim_arr, design$target),
       not_converged = fit$not_converged)
}

#' Operating characteristics of a waterfall design
#'
#' Simulates `n_sims` trials of the design under a true DLT probability for
#' every combination and selects each trial's MTD contour (see
#' [waterfall_design()]).
#'
#' @param design A `waterfall_design`.
#' @param true_tox Matrix of true DLT probabilities: one row per level of
#'   drug A, one column per level of drug B.
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was.
#' @param progress Show a progress bar.
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `dw_grid_oc`. The selection
#'   percentage of a combination is the percentage of trials whose MTD
#'   contour contains it (a contour holds up to one combination per level of
#'   drug A, so the percentages add up to more than 100). The mean sample
#'   size counts every patient treated, also in subtrials left open;
#'   `extra$not_converged` counts the trials whose isotonic fit did not
#'   converge. With `keep_trials = TRUE` the `trials` element holds the
#'   per-trial arrays `n_pts`, `n_tox`, `eliminated` (trial, drug A, drug B),
#'   `n_subtrials`, `n_enrolled`, `stop_code` and `contour` (trials x levels
#'   of drug A: the selected level of drug B), and `not_converged`.
#' @references Zhang L, Yuan Y (2016). A practical Bayesian design to
#'   identify the maximum tolerated dose contour for drug combination trials.
#'   *Statistics in Medicine*, 35(27), 4924-4936. \doi{10.1002/sim.7095}
#' @examples
#' d <- waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(5, 4))
#' p <- rbind(c(0.05, 0.10, 0.30), c(0.15, 0.30, 0.50))
#' oc <- simulate_oc(d, true_tox = p, n_sims = 200, seed = 1)
#' oc
#' @export
simulate_oc.waterfall_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                         progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  true_tox <- comb_check_prob_matrix(true_tox, "true_tox", A, B)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  tab <- design$tables
  p <- as.vector(true_tox)
  plan <- comb_grid_plan(
    design, "Waterfall", true_tox,
    run = function(n, seed) {
      trials <- waterfall_simulate_cpp(n, p, A, B, design$n_cohorts, design$cohort_size,
                                       design$n_earlystop, design$titration, design$extrasafe,
                                       design$bound_mtd, design$keep_failed_open, design$target,
                                       design$cutoff_eli, design$offset, design$lambda_d,
                                       tab$b_e, tab$b_d, tab$b_elim)
      sel <- waterfall_contour(design, trials$n_pts, trials$n_tox, trials$eliminated)
      trials$contour <- sel$contour
      trials$not_converged <- sel$not_converged
      trials
    },
    measure = function(trials) {
      contour <- trials$contour
      any_sel <- rowSums(!is.na(contour)) > 0
      # Every selected combination (a, b): the contour takes level b at level a.
      list(selected = ifelse(any_sel, 1L, NA_integer_),
           selected_cells = as.vector(col(contour) + A * (contour - 1L)),
           reason = ifelse(any_sel, 0L, 1L), stop_code = trials$stop_code,
           per_dose = list(Patients = comb_flat(trials$n_pts), DLTs = comb_flat(trials$n_tox)),
           overall = list(`Sample size` = trials$n_enrolled,
                          `Number of subtrials` = trials$n_subtrials),
           counts = list(not_converged = trials$not_converged))
    },
    no_select_labels = waterfall_reason_labels, stop_labels = waterfall_stop_labels,
    selection_name = "MTD contour", class = "waterfall_oc", finish = comb_finish_not_converged,
    chunk_totals = "not_converged")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' Select the MTD contour of a waterfall trial
#'
#' Estimates the DLT rate of every combination by bivariate isotonic
#' regression and, for each level of drug A from the highest down, selects the
#' tried, non-eliminated level of drug B whose estimate is closest to the
#' target, never below the level selected one row up (see
#' [waterfall_design()]).
#'
#' @param design A `waterfall_design`.
#' @param n_pts,n_tox Matrices of patients and DLTs per combination (rows
#'   drug A, columns drug B).
#' @param eliminated Logical matrix of the combinations the trial closed
#'   (by its subtrials' elimination and by the waterfall's moves). `NULL`
#'   applies only the posterior safety rule to the final data: per level of
#'   drug A, the first combination with at least 3 patients and
#'   \eqn{P(p > \phi \mid y, n) >} `cutoff_eli` closes its column upwards and
#'   its row to the right.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_comb_mtd` (subclass `dw_contour`): the
#'   `contour` (selected level of drug B per level of drug A, `NA` for none),
#'   and matrices of the counts, the isotonic estimates and the eliminated
#'   combinations.
#' @references Zhang L, Yuan Y (2016). A practical Bayesian design to
#'   identify the maximum tolerated dose contour for drug combination trials.
#'   *Statistics in Medicine*, 35(27), 4924-4936. \doi{10.1002/sim.7095}
#' @examples
#' d <- waterfall_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = c(5, 4))
#' n <- rbind(c(3, 6, 6), c(9, 3, 0))
#' y <- rbind(c(0, 1, 3), c(2, 2, 0))
#' select_mtd(d, n_pts = n, n_tox = y)
#' @export
select_mtd.waterfall_design <- function(design, n_pts, n_tox, eliminated = NULL, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- comb_check_trial_counts(n_pts, n_tox, A, B)
  n_arr <- array(cnt$n, c(1L, A, B))
  y_arr <- array(cnt$y, c(1L, A, B))
  if (is.null(eliminated)) {
    elim <- comb_boin_eliminate_cpp(n_arr, y_arr, design$target, design$cutoff_eli,
                                    design$extrasafe, design$offset)
  } else {
    if (!(is.logical(eliminated) && is.matrix(eliminated) && !anyNA(eliminated))) {
      dw_fail("eliminated", "NULL or a logical matrix without NA", eliminated)
    }
    comb_check_shape(eliminated, "eliminated", A, B)
    elim <- array(eliminated, c(1L, A, B))
  }
  sel <- waterfall_contour(design, n_arr, y_arr, elim)
  contour <- as.vector(sel$contour)
  names(contour) <- paste0("A", seq_len(A))
  new_dw_comb_mtd("Waterfall", design$target, cnt, sel$est, elim, contour = contour,
                  reason = if (all(is.na(contour))) unname(waterfall_reason_labels) else
                    "an MTD contour was selected", class = "dw_contour")
}

#' @export
print.dw_contour <- function(x, digits = 3, ...) {
  cat(sprintf("%s MTD contour (target %s)\n", x$design_name, format(x$target)))
  if (all(is.na(x$contour))) {
    cat(sprintf("No MTD contour selected: %s.\n", x$reason))
  } else {
    cat("Selected combinations (drug A level, drug B level):\n")
    for (a in rev(seq_along(x$contour))) {
      b <- x$contour[a]
      cat(sprintf("  drug A level %d: %s\n", a,
                  if (is.na(b)) "none" else sprintf("(%d, %d)", a, b)))
    }
  }
  comb_print_counts(x, digits)
  invisible(x)
}
