# Combination BOIN for two drugs, and the grid helpers that the drug-combination designs share:
# checks of toxicity and count matrices and of combinations, the bivariate isotonic estimate, and
# the `dw_grid_oc` class whose print and plot show results over the dose-combination grid.
#
# Grid layout: drug A has A levels (rows), drug B has B levels (columns); combination (a, b) is
# cell a + A * (b - 1) of the flattened grid (column-major, drug A fastest). Simulation results
# are arrays (trial, a, b).

# ---- Grid checks ---------------------------------------------------------------------------

# Short description of a small numeric vector, e.g. "c(4, 1)".
comb_describe_combo <- function(x) {
  if (is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && length(x) <= 4L) {
    return(sprintf("c(%s)", paste(format(x, digits = 7), collapse = ", ")))
  }
  dw_describe(x)
}

# A matrix of probabilities in [0, 1], rows drug A and columns drug B; with A and B given it must
# have that shape.
comb_check_prob_matrix <- function(x, name, A = NULL, B = NULL) {
  if (!(is.numeric(x) && is.matrix(x) && length(x) >= 1L)) {
    dw_fail(name, paste("a numeric matrix of probabilities (rows: levels of drug A,",
                        "columns: levels of drug B)"), x)
  }
  if (anyNA(x) || any(x < 0 | x > 1)) {
    bad <- which(is.na(x) | x < 0 | x > 1)[1]
    dw_abort(sprintf(paste0("`%s` must hold probabilities in [0, 1], but the combination ",
                            "(%d, %d) is %s."), name, row(x)[bad], col(x)[bad],
                     dw_describe(x[bad])))
  }
  comb_check_shape(x, name, A, B)
  storage.mode(x) <- "double"
  x
}

comb_check_shape <- function(x, name, A, B) {
  if (!is.null(A) && (nrow(x) != A || ncol(x) != B)) {
    dw_abort(sprintf(paste0("`%s` must have %d %s (levels of drug A) and %d %s (levels of ",
                            "drug B) as in the design, not %d x %d."), name, A,
                     if (A == 1) "row" else "rows", B, if (B == 1) "column" else "columns",
                     nrow(x), ncol(x)))
  }
}

# A matrix of non-negative whole numbers (patients or events per combination).
comb_check_count_matrix <- function(x, name, A = NULL, B = NULL) {
  ok <- is.numeric(x) && is.matrix(x) && length(x) >= 1L && !anyNA(x) && all(is.finite(x)) &&
    is_whole(x) && all(x >= 0) && all(x <= .Machine$integer.max)
  if (!ok) {
    dw_fail(name, paste("a matrix of whole numbers of at least 0 (rows: levels of drug A,",
                        "columns: levels of drug B)"), x)
  }
  comb_check_shape(x, name, A, B)
  storage.mode(x) <- "integer"
  x
}

# Patients and DLTs of one trial over the grid, DLTs never above patients.
comb_check_trial_counts <- function(n_pts, n_tox, A, B) {
  n <- comb_check_count_matrix(n_pts, "n_pts", A, B)
  y <- comb_check_count_matrix(n_tox, "n_tox", A, B)
  bad <- which(y > n)
  if (length(bad)) {
    k <- bad[1]
    dw_abort(sprintf(paste0("`n_tox` must not exceed `n_pts` at any combination, but (%d, %d) ",
                            "has %d DLTs among %d patients."), row(n)[k], col(n)[k], y[k], n[k]))
  }
  list(n = n, y = y)
}

# A combination c(a, b) on the grid of A x B levels.
comb_check_combo <- function(x, name, A, B) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) == 2L && !anyNA(x) &&
    all(is.finite(x)) && is_whole(x) && x[1] >= 1 && x[1] <= A && x[2] >= 1 && x[2] <= B
  if (!ok) {
    dw_abort(sprintf(paste0("`%s` must be a combination c(a, b) on the grid: a from 1 to %d ",
                            "(drug A) and b from 1 to %d (drug B), not %s."), name, A, B,
                     comb_describe_combo(x)))
  }
  as.integer(round(x))
}

# Labels of the flattened grid, drug A fastest: "A1B1", "A2B1", ...
comb_labels <- function(A, B) {
  paste0("A", rep(seq_len(A), times = B), "B", rep(seq_len(B), each = A))
}

comb_dimnames <- function(A, B) {
  list(`Drug A` = paste0("A", seq_len(A)), `Drug B` = paste0("B", seq_len(B)))
}

# ---- Bivariate isotonic estimate -----------------------------------------------------------

# DLT estimates of every trial of a (trial, A, B) array of counts (or of one trial given as arrays
# with one row), the same for every combination design: the least-squares fit of the shrunken
# rates (y + 0.05) / (n + 0.1) with weights n + 0.1, non-decreasing when either drug's level
# rises (matrix isotonic regression), computed natively by Dykstra's alternating projections
# onto the row-wise and column-wise monotone fits, to a change below 1e-13, by the routine of the
# combination BOIN12 selection (asked for the fit alone: every trial counts as stopped, so no
# table is read and no response model runs). Returns the estimates (an array of the counts'
# shape) and the number of trials whose fit did not converge within 100,000 passes.
comb_tox_fit <- function(n_arr, y_arr) {
  d <- dim(n_arr)
  storage.mode(n_arr) <- "integer"
  storage.mode(y_arr) <- "integer"
  none <- 0L
  fit <- comb_boin12_select_cpp(n_arr, y_arr, y_arr, rep(TRUE, d[1]), 0.5, 0, 0, 0L, none, none,
                                none, 1L, 0L, numeric(0), numeric(0), 1, 1, matrix(0, 0L, 5L),
                                numeric(0), 1, 0L)
  list(est = fit$tox_est, not_converged = fit$not_converged)
}

# ---- Design ---------------------------------------------------------------------------------

#' Combination BOIN design for two drugs
#'
#' Sets up the Bayesian optimal interval design for drug-combination trials
#' (Lin and Yin 2017) on a grid of `n_dose_a` levels of drug A by `n_dose_b`
#' levels of drug B, and computes BOIN's count tables for it (see
#' [boin_design()] and [boin_boundaries()]). With \eqn{n} patients treated at
#' the current combination and \eqn{y} of them with a DLT:
#' * escalate if \eqn{y \le \lfloor n\lambda_e \rfloor}: to one of the two
#'   combinations one level higher in drug A or in drug B (inside the grid and
#'   not eliminated);
#' * de-escalate if \eqn{y \ge \lceil n\lambda_d \rceil}: to one of the two
#'   combinations one level lower in drug A or in drug B; otherwise stay.
#' * Among the two candidates the design moves to the one with the larger
#'   score \eqn{P(\lambda_e < p < \lambda_d \mid y_c, n_c) + 0.0005\,n_c},
#'   the posterior probability under a Beta(0.5, 0.5) prior that the
#'   candidate's DLT rate lies inside the interval, plus a small bonus for
#'   patients already treated there; equal scores are broken at random.
#' * A combination is eliminated, with every combination above it in both
#'   drugs, if \eqn{n \ge 3} and \eqn{P(p > \phi \mid y, n) >} `cutoff_eli`
#'   under a Beta(1, 1) prior; if the lowest combination is eliminated the
#'   trial stops. With `extrasafe` the trial also stops when the lowest
#'   combination has at least 3 patients and \eqn{P(p > \phi \mid y, n) >}
#'   `cutoff_eli - offset`.
#' * Once `n_earlystop` patients have been treated at the current
#'   combination, the trial stops if the rule would not move.
#' * With `titration`, one patient at a time is treated from the start
#'   combination upwards (one level of one drug per step, a fair coin choosing
#'   the drug when both can rise) until the first DLT or the highest
#'   combination; the last titration patient then counts as the first member
#'   of the next cohort.
#'
#' At the end the DLT rates are estimated by bivariate isotonic regression
#' (the shrunken rates \eqn{(y + 0.05)/(n + 0.1)} weighted by \eqn{n + 0.1}
#' and made non-decreasing in both drugs; the least-squares fit is computed by
#' Dykstra's alternating projections onto the row-wise and column-wise
#' monotone fits, until a pass changes no estimate by \eqn{10^{-13}} or
#' more), combinations are eliminated by the
#' posterior rule above applied to the final data (per level of drug A, the
#' first overly toxic combination closes its column upwards and its row to the
#' right), and the MTD combination is the tried, non-eliminated combination
#' whose estimate is closest to the target; among equal estimates the lower
#' total level wins above the target and the higher below it. With
#' `bound_mtd` only estimates below \eqn{\lambda_d} are selectable.
#'
#' @param target Target DLT rate \eqn{\phi}.
#' @param n_dose_a,n_dose_b Number of levels of drug A (rows of the grid) and
#'   of drug B (columns).
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_combo Starting combination `c(a, b)`: level of drug A, level
#'   of drug B.
#' @param n_earlystop Patients at the current combination from which the trial
#'   stops when the rule would not move (the default 100 effectively switches
#'   the rule off).
#' @param p_saf,p_tox See [boin_boundaries()].
#' @param cutoff_eli Posterior probability cut-off for elimination.
#' @param extrasafe Apply the extra safety stopping rule at the lowest
#'   combination.
#' @param offset Amount by which the extra safety rule lowers `cutoff_eli`.
#' @param titration Start with one-patient titration.
#' @param bound_mtd Only combinations whose estimate is below \eqn{\lambda_d}
#'   can be selected.
#' @return An object of class `c("comb_boin_design", "dw_design")`.
#' @references Lin R, Yin G (2017). Bayesian optimal interval design for dose
#'   finding in drug-combination trials. *Statistical Methods in Medical
#'   Research*, 26(5), 2155-2167. \doi{10.1177/0962280215594494}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- comb_boin_design(target = 0.3, n_dose_a = 3, n_dose_b = 4, n_cohorts = 12)
#' d
#' @export
comb_boin_design <- function(target, n_dose_a, n_dose_b, n_cohorts, cohort_size = 3,
                             start_combo = c(1, 1), n_earlystop = 100, p_saf = 0.6 * target,
                             p_tox = 1.4 * target, cutoff_eli = 0.95, extrasafe = FALSE,
                             offset = 0.05, titration = FALSE, bound_mtd = FALSE) {
  check_prob(target, "target")
  n_dose_a <- check_count(n_dose_a, "n_dose_a", 1, 100)
  n_dose_b <- check_count(n_dose_b, "n_dose_b", 1, 100)
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_combo <- comb_check_combo(start_combo, "start_combo", n_dose_a, n_dose_b)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(titration, "titration")
  check_flag(bound_mtd, "bound_mtd")
  n_max <- n_cohorts * cohort_size + if (titration) n_dose_a + n_dose_b else 0L
  tables <- comb_tables(lambda, target, cutoff_eli, n_max)
  dw_seal(structure(
    list(name = "Combination BOIN", target = target, n_dose_a = n_dose_a, n_dose_b = n_dose_b,
         n_cohorts = n_cohorts, cohort_size = cohort_size, start_combo = start_combo,
         n_earlystop = n_earlystop, p_saf = p_saf, p_tox = p_tox,
         lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         cutoff_eli = cutoff_eli, extrasafe = extrasafe, offset = offset, titration = titration,
         bound_mtd = bound_mtd, tables = tables),
    class = c("comb_boin_design", "dw_design")))
}

# BOIN's count tables for n = 1..n_max, checked for the two properties the grid designs rely on:
# a combination without DLTs is never eliminated, and elimination always comes with
# de-escalation (the elimination count is never below the de-escalation count).
comb_tables <- function(lambda, target, cutoff_eli, n_max) {
  tables <- boin_count_tables(lambda[["lambda_e"]], lambda[["lambda_d"]], target, cutoff_eli,
                              max(n_max, 3L))
  n3 <- tables$n >= 3
  if (any(tables$b_elim[n3] == 0L & 1 - stats::pbeta(target, 1, tables$n[n3] + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a combination without DLTs ",
                            "is never eliminated; %s with target %s is not."),
                     format(cutoff_eli), format(target)))
  }
  bad <- which(tables$b_elim > 0L & tables$b_elim < tables$b_d)
  if (length(bad)) {
    k <- bad[1]
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that elimination never comes ",
                            "before de-escalation; %s with target %s eliminates at %d DLTs of ",
                            "%d patients, below the de-escalation boundary of %d."),
                     format(cutoff_eli), format(target), tables$b_elim[k], k, tables$b_d[k]))
  }
  tables
}

# Lines shared by the prints of the grid designs: boundaries and the decision table.
comb_print_tables <- function(x, n_show,
                              what = "a combination (and those above it in both drugs)",
                              where = "the lowest combination") {
  cat(sprintf("  Escalate if the observed DLT rate <= lambda_e = %.4f\n", x$lambda_e))
  cat(sprintf("  De-escalate if the observed DLT rate >= lambda_d = %.4f\n", x$lambda_d))
  cat(sprintf("  Eliminate %s if P(DLT rate > %s | data) > %s\n", what, format(x$target),
              format(x$cutoff_eli)))
  if (x$extrasafe) {
    cat(sprintf("  Extra safety: stop if P(DLT rate > %s | data) > %s at %s\n",
                format(x$target), format(x$cutoff_eli - x$offset), where))
  }
  n_show <- max(min(length(x$tables$n), n_show), min(3L, length(x$tables$n)))
  cat("\nDecision table by number of patients treated at the current combination\n")
  cat("(NA: the decision is not possible with that many patients)\n")
  print(boin_decision_matrix(x$tables, n_show), na.print = "NA")
}

#' @export
print.comb_boin_design <- function(x, ...) {
  cat("Combination BOIN design for two drugs\n")
  cat(sprintf("  Grid: %d levels of drug A (rows) x %d levels of drug B (columns)\n",
              x$n_dose_a, x$n_dose_b))
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat(sprintf("  Up to %d cohorts of %d; start at combination (%d, %d)%s\n", x$n_cohorts,
              x$cohort_size, x$start_combo[1], x$start_combo[2],
              if (x$titration) ", after one-patient titration" else ""))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a combination (if the decision %s)\n",
                x$n_earlystop, "would not move"))
  }
  cat("  Move to the candidate with the larger P(lambda_e < DLT rate < lambda_d | data)\n")
  if (x$bound_mtd) cat("  The selected MTD's estimate must be below lambda_d\n")
  comb_print_tables(x, min(max(x$n_earlystop, 3L), x$n_cohorts * x$cohort_size))
  invisible(x)
}

# ---- Simulation ---------------------------------------------------------------------------

comb_boin_stop_labels <- c(
  "0" = "lowest combination eliminated as too toxic",
  "1" = "extra safety rule at the lowest combination",
  "2" = "n_earlystop patients reached at a combination",
  "3" = "all cohorts treated"
)

comb_boin_reason_labels <- c(
  "1" = "lowest combination too toxic",
  "2" = "every estimate at or above lambda_d (bound_mtd)",
  "3" = "every tried combination eliminated"
)

# Flatten an array (trials, A, B) into a trials x (A * B) matrix, drug A fastest.
comb_flat <- function(arr) {
  d <- dim(arr)
  matrix(arr, d[1], d[2] * d[3])
}

# Final elimination, estimates and MTD choice of the trials of a simulation (or of one trial given
# as arrays with one row).
comb_boin_select <- function(design, n_arr, y_arr) {
  elim <- comb_boin_eliminate_cpp(n_arr, y_arr, design$target, design$cutoff_eli,
                                  design$extrasafe, design$offset)
  fit <- comb_tox_fit(n_arr, y_arr)
  sel <- comb_boin_choose_cpp(fit$est, n_arr, elim, design$target, design$bound_mtd,
                              design$lambda_d)
  list(elim = elim, est = fit$est, mtd_a = sel$mtd_a, mtd_b = sel$mtd_b, reason = sel$reason,
       not_converged = fit$not_converged)
}

#' Operating characteristics of a combination BOIN design
#'
#' Simulates `n_sims` trials of the design under a true DLT probability for
#' every combination and selects each trial's MTD combination (see
#' [comb_boin_design()]).
#'
#' @param design A `comb_boin_design`.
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
#' @return A [dw_oc] object of subclass `dw_grid_oc`: its print shows the
#'   selection percentage, mean patients and mean DLTs as matrices over the
#'   grid, each with its Monte Carlo standard error, and its plot draws them
#'   on the grid; `extra$not_converged` counts the trials whose isotonic fit
#'   did not converge. With `keep_trials = TRUE` the `trials` element holds
#'   the per-trial arrays `n_pts`, `n_tox`, `eliminated` (trial, drug A, drug
#'   B), `cohorts_used`, `stop_code`, `mtd_a`, `mtd_b` and `reason`, and
#'   `not_converged`.
#' @references Lin R, Yin G (2017). Bayesian optimal interval design for dose
#'   finding in drug-combination trials. *Statistical Methods in Medical
#'   Research*, 26(5), 2155-2167. \doi{10.1177/0962280215594494}
#' @examples
#' d <- comb_boin_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 8)
#' p <- rbind(c(0.05, 0.10, 0.30), c(0.15, 0.30, 0.50))
#' oc <- simulate_oc(d, true_tox = p, n_sims = 200, seed = 1)
#' oc
#' @export
simulate_oc.comb_boin_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                         progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  true_tox <- comb_check_prob_matrix(true_tox, "true_tox", A, B)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  tab <- design$tables
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  p <- as.vector(true_tox)
  plan <- comb_grid_plan(
    design, "Combination BOIN", true_tox,
    run = function(n, seed) {
      trials <- comb_boin_simulate_cpp(n, p, A, B, cohorts, design$start_combo[1],
                                       design$start_combo[2], design$n_earlystop,
                                       design$titration, design$extrasafe, design$target,
                                       design$cutoff_eli, design$offset, design$lambda_e,
                                       design$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
      sel <- comb_boin_select(design, trials$n_pts, trials$n_tox)
      trials$mtd_a <- sel$mtd_a
      trials$mtd_b <- sel$mtd_b
      trials$reason <- sel$reason
      trials$not_converged <- sel$not_converged
      trials
    },
    measure = function(trials) {
      list(selected = trials$mtd_a + A * (trials$mtd_b - 1L), reason = trials$reason,
           stop_code = trials$stop_code,
           per_dose = list(Patients = comb_flat(trials$n_pts), DLTs = comb_flat(trials$n_tox)),
           overall = list(`Sample size` = "Patients"),
           counts = list(not_converged = trials$not_converged))
    },
    no_select_labels = comb_boin_reason_labels, stop_labels = comb_boin_stop_labels,
    unused_stops = dw_unused_codes(design, c(extrasafe = 1L, earlystop = 2L)),
    unused_reasons = dw_unused_codes(design, c(bound_mtd = 2L)),
    class = "comb_boin_oc", finish = comb_finish_not_converged, chunk_totals = "not_converged")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# The oc plan of a design over a grid: the per-combination table gets the levels of both drugs,
# and `extra` keeps the grid's shape and truth for the matrix print and the grid plot. `truth`
# adds columns after the true DLT rate, `extra` further elements, `finish` a design's own
# summaries; other arguments go to oc_plan().
comb_grid_plan <- function(design, design_name, true_tox, run, measure, no_select_labels,
                           stop_labels, class, selection_name = "MTD", truth = list(),
                           extra = list(), finish = NULL, ...) {
  A <- nrow(true_tox)
  B <- ncol(true_tox)
  oc_plan(design, design_name, truth = c(list(`True DLT rate` = as.vector(true_tox)), truth),
          run = run, measure = measure, no_select_labels = no_select_labels,
          stop_labels = stop_labels, selection_name = selection_name,
          dose_labels = comb_labels(A, B),
          extra = c(list(n_dose_a = A, n_dose_b = B, true_tox = true_tox), extra),
          finish = function(oc, tally) {
            doses <- oc$doses
            oc$doses <- cbind(doses[1], drug_a = rep(seq_len(A), times = B),
                              drug_b = rep(seq_len(B), each = A), doses[-1])
            if (!is.null(finish)) oc <- finish(oc, tally)
            oc
          },
          class = c(class, "dw_grid_oc"), ...)
}

# The number of trials whose isotonic fit did not converge, kept in `extra$not_converged`.
comb_finish_not_converged <- function(oc, tally) {
  oc$extra$not_converged <- as.integer(tally$counts$not_converged)
  oc
}

# "Patients" -> "patients", but "DLTs" stays as it is.
grid_lower <- function(s) oc_lower(s)

# A per-combination column of the oc table as an A x B matrix.
grid_matrix <- function(x, column) {
  A <- x$extra$n_dose_a
  B <- x$extra$n_dose_b
  matrix(x$doses[[column]], A, B, dimnames = comb_dimnames(A, B))
}

#' @rdname dw_oc
#' @export
print.dw_grid_oc <- function(x, digits = 1, ...) {
  A <- x$extra$n_dose_a
  B <- x$extra$n_dose_b
  cat(sprintf("%s operating characteristics: %d simulated trials%s\n", x$design_name,
              x$n_sims, if (is.null(x$seed)) "" else sprintf(" (seed %s)", x$seed)))
  cat(sprintf("Grid: rows are the %d levels of drug A, columns the %d levels of drug B.\n", A, B))
  cat("Estimates with Monte Carlo standard errors in parentheses.\n")
  show <- function(title, m) {
    cat("\n", title, "\n", sep = "")
    print(noquote(m), right = TRUE)
  }
  for (nm in x$truth_names) {
    show(nm, matrix(formatC(x$doses[[nm]], format = "f", digits = 2), A, B,
                    dimnames = comb_dimnames(A, B)))
  }
  cell <- function(est, se) matrix(fmt_est(est, se, digits), A, B,
                                   dimnames = comb_dimnames(A, B))
  show(sprintf("%s selected %%", x$selection_name),
       cell(x$doses$selected_pct, x$doses$selected_se))
  for (nm in x$metric_names) {
    show(sprintf("Mean %s", grid_lower(nm)),
         cell(x$doses[[paste0(nm, "_mean")]], x$doses[[paste0(nm, "_se")]]))
    pct <- x$doses[[paste0(nm, "_pct")]]
    if (!is.null(pct)) {
      show(sprintf("%% of %s", grid_lower(nm)), cell(pct, x$doses[[paste0(nm, "_pct_se")]]))
    }
  }
  print_oc_footer(x, digits)
  invisible(x)
}

# One heat map of an A x B matrix laid out as the printed matrices: drug A down the rows (A1 at
# the top), drug B across the columns (B1 at the left). Each cell shows its value with its Monte
# Carlo SE and, below, `sub` (the true rates); cells flagged in `mark` (overly toxic) are
# outlined. `args` are graphics arguments for image().
grid_panel <- function(values, se, sub, mark, main, zlim, col, args = list()) {
  A <- nrow(values)
  B <- ncol(values)
  z <- values
  z[is.na(z)] <- 0
  own <- list(x = seq_len(B), y = seq_len(A), z = t(z)[, A:1, drop = FALSE], zlim = zlim,
              col = col, axes = FALSE, xlab = "Drug B level", ylab = "Drug A level",
              main = main)
  do.call(graphics::image, oc_graphics_args(own, args))
  graphics::axis(1, at = seq_len(B), labels = paste0("B", seq_len(B)), tick = FALSE)
  graphics::axis(2, at = seq_len(A), labels = paste0("A", A:1), las = 1, tick = FALSE)
  graphics::abline(v = seq_len(B + 1L) - 0.5, h = seq_len(A + 1L) - 0.5, col = "white")
  graphics::box()
  a <- as.vector(row(values))
  b <- as.vector(col(values))
  y <- A - a + 1
  graphics::text(b, y + 0.15, fmt_est(as.vector(values), as.vector(se), 1), font = 2,
                 cex = 0.85)
  graphics::text(b, y - 0.2, as.vector(sub), cex = 0.7)
  if (any(mark)) {
    graphics::rect(b[mark] - 0.46, y[mark] - 0.46, b[mark] + 0.46, y[mark] + 0.46,
                   border = "firebrick", lty = 2, lwd = 1.5)
  }
}

#' @rdname dw_oc
#' @export
plot.dw_grid_oc <- function(x, main = NULL, ...) {
  dots <- list(...)
  A <- x$extra$n_dose_a
  B <- x$extra$n_dose_b
  if (is.null(main)) {
    main <- sprintf("%s: operating characteristics of %d simulated trials", x$design_name,
                    x$n_sims)
  }
  # A single colour given as `col` shades the cells from white to it.
  pal <- function(default) {
    col <- if (is.null(dots$col)) default else dots$col
    if (length(col) == 1L) grDevices::colorRampPalette(c("white", col))(50) else col
  }
  args <- dots[setdiff(names(dots), "col")]
  tt <- x$extra$true_tox
  te <- x$extra$true_eff
  sub <- if (is.null(te)) sprintf("p = %.2f", tt) else sprintf("T %.2f, E %.2f", tt, te)
  mark <- seq_len(A * B) %in% x$overdose_doses
  op <- graphics::par(mfrow = c(1, 2), mar = c(5.5, 4.5, 3, 1), oma = c(0, 0, 2, 0))
  on.exit(graphics::par(op))
  sel <- grid_matrix(x, "selected_pct")
  grid_panel(sel, grid_matrix(x, "selected_se"), sub, mark,
             paste(x$selection_name, "selected % (MC SE)"),
             c(0, max(sel, 1, na.rm = TRUE)), pal("steelblue"), args)
  if (!is.null(x$tox_target)) {
    graphics::mtext(sprintf("dashed: true DLT rate above the target %s", format(x$tox_target)),
                    side = 1, line = 4, cex = 0.7, col = "firebrick")
  }
  nm <- x$metric_names[1]
  pts <- grid_matrix(x, paste0(nm, "_mean"))
  grid_panel(pts, grid_matrix(x, paste0(nm, "_se")), sub, mark,
             paste("Mean", grid_lower(nm), "(MC SE)"), c(0, max(pts, 1, na.rm = TRUE)),
             pal("darkseagreen"), args)
  graphics::mtext(main, outer = TRUE, line = 0.5, font = 2)
  invisible(x)
}

# ---- One real trial ---------------------------------------------------------------------------

#' Next combination of a running combination BOIN trial
#'
#' Applies the design's rules to the data so far: elimination of every
#' combination whose DLT count reaches the elimination boundary (with the
#' block above it), the stop when the lowest combination is eliminated or the
#' extra safety rule fires, early stopping at `n_earlystop`, and the interval
#' decision at the current combination with the candidate scores of
#' [comb_boin_design()]. Equal scores are broken at random with one
#' `runif()` draw (below 0.5 raises or lowers drug A), so `set.seed()` makes
#' the answer reproducible.
#'
#' @param design A `comb_boin_design`.
#' @param current The combination `c(a, b)` the last cohort received.
#' @param n_pts,n_tox Matrices of patients and DLTs per combination so far
#'   (rows drug A, columns drug B).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_comb_decision`: `decision` ("escalate",
#'   "stay", "de-escalate" or "stop"), `next_combo` (`c(a, b)`, `NA` when the
#'   trial stops), `reason`, the candidates' `scores`, the boundaries used and
#'   the matrix of eliminated combinations.
#' @references Lin R, Yin G (2017). Bayesian optimal interval design for dose
#'   finding in drug-combination trials. *Statistical Methods in Medical
#'   Research*, 26(5), 2155-2167. \doi{10.1177/0962280215594494}
#' @examples
#' d <- comb_boin_design(target = 0.3, n_dose_a = 3, n_dose_b = 3, n_cohorts = 10)
#' n <- matrix(c(3, 0, 0, 3, 0, 0, 0, 0, 0), 3, 3)
#' y <- matrix(c(0, 0, 0, 0, 0, 0, 0, 0, 0), 3, 3)
#' next_dose(d, current = c(1, 2), n_pts = n, n_tox = y)
#' @export
next_dose.comb_boin_design <- function(design, current, n_pts, n_tox, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- comb_check_trial_counts(n_pts, n_tox, A, B)
  current <- comb_check_combo(current, "current", A, B)
  a <- current[1]
  b <- current[2]
  n <- cnt$n[a, b]
  y <- cnt$y[a, b]
  if (n < 1) {
    dw_abort(sprintf(paste0("`n_pts` must count at least one patient at the current ",
                            "combination (%d, %d), not 0."), a, b))
  }
  tab <- boin_tables_for(design, max(cnt$n))
  res <- comb_boin_next_cpp(cnt$n, cnt$y, a, b, design$n_earlystop, design$extrasafe,
                            design$target, design$cutoff_eli, design$offset, design$lambda_e,
                            design$lambda_d, tab$b_e, tab$b_d, tab$b_elim)
  k <- min(n, length(tab$n))
  elim <- res$eliminated
  dimnames(elim) <- comb_dimnames(A, B)
  s <- res$score
  decide <- function(decision, nc, reason) {
    out <- structure(list(decision = decision, next_combo = nc, current = current, n = n, y = y,
                   reason = reason, scores = c(drug_a = s[1], drug_b = s[2]),
                   boundaries = c(escalate_max = tab$b_e[k], deescalate_min = tab$b_d[k],
                                  eliminate_min = if (tab$b_elim[k] > 0) tab$b_elim[k] else
                                    NA_integer_),
                   eliminated = elim, design_name = "Combination BOIN",
                   at = "combination"),
              class = "dw_comb_decision")
    dw_mark_sample_size(out, sum(cnt$n), dw_sample_size(design))
  }
  if (res$stop_code == 0L) {
    return(decide("stop", NA_integer_, "the lowest combination is eliminated as too toxic"))
  }
  if (res$stop_code == 1L) {
    return(decide("stop", NA_integer_,
                  "the extra safety rule: the lowest combination is too toxic"))
  }
  if (res$stop_code == 2L) {
    return(decide("stop", NA_integer_, sprintf(paste0(
      "%d patients were treated at (%d, %d) and the rule would not move"), n, a, b)))
  }
  if (res$action == 0L) {
    return(decide("stay", current, sprintf("%d DLTs in %d patients is inside the interval",
                                           y, n)))
  }
  up <- res$action == 1L
  if (s[1] == 0 && s[2] == 0) {
    return(decide("stay", current, if (up) "no higher combination is open" else
      "the lowest combination cannot be de-escalated"))
  }
  tie <- s[1] == s[2]
  move_a <- if (tie) stats::runif(1) < 0.5 else s[1] > s[2]
  step <- if (up) 1L else -1L
  nc <- if (move_a) c(a + step, b) else c(a, b + step)
  why <- sprintf("%d DLTs in %d patients %s %d; %s", y, n, if (up) "<=" else ">=",
                 if (up) tab$b_e[k] else tab$b_d[k],
                 if (tie) "the two candidates score equally, chosen at random" else
                   sprintf("drug %s has the higher score", if (move_a) "A" else "B"))
  decide(if (up) "escalate" else "de-escalate", as.integer(nc), why)
}

#' @export
print.dw_comb_decision <- function(x, ...) {
  cat(sprintf("%s decision at combination (%d, %d) (%d DLTs in %d patients): %s",
              x$design_name, x$current[1], x$current[2], x$y, x$n, toupper(x$decision)))
  if (!anyNA(x$next_combo)) cat(sprintf(" to (%d, %d)", x$next_combo[1], x$next_combo[2]))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  if (any(x$scores > 0)) {
    cat(sprintf("Candidate scores: drug A %.4f, drug B %.4f\n", x$scores[1], x$scores[2]))
  }
  if (any(x$eliminated)) {
    cat("Eliminated combinations (x):\n")
    print(noquote(ifelse(x$eliminated, "x", ".")))
  }
  invisible(x)
}

#' Select the MTD combination of a combination BOIN trial
#'
#' Estimates the DLT rate of every combination by bivariate isotonic
#' regression, eliminates combinations by the posterior safety rule applied
#' to the final data and selects the tried, non-eliminated combination whose
#' estimate is closest to the target (see [comb_boin_design()]).
#'
#' @param design A `comb_boin_design`.
#' @param n_pts,n_tox Matrices of patients and DLTs per combination (rows
#'   drug A, columns drug B).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_comb_mtd`: the selected combination `mtd`
#'   (`c(a, b)`, `NA` if none), the reason, and matrices of the counts, the
#'   isotonic estimates (`NA` where untried) and the eliminated combinations.
#' @references Lin R, Yin G (2017). Bayesian optimal interval design for dose
#'   finding in drug-combination trials. *Statistical Methods in Medical
#'   Research*, 26(5), 2155-2167. \doi{10.1177/0962280215594494}
#' @examples
#' d <- comb_boin_design(target = 0.3, n_dose_a = 2, n_dose_b = 3, n_cohorts = 10)
#' n <- rbind(c(3, 6, 3), c(3, 9, 6))
#' y <- rbind(c(0, 1, 1), c(0, 3, 3))
#' select_mtd(d, n_pts = n, n_tox = y)
#' @export
select_mtd.comb_boin_design <- function(design, n_pts, n_tox, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- comb_check_trial_counts(n_pts, n_tox, A, B)
  sel <- comb_boin_select(design, array(cnt$n, c(1L, A, B)), array(cnt$y, c(1L, A, B)))
  if (sum(cnt$n) == 0) {
    # Without any patient there are no data to select from (the estimates are the shrinkage
    # values alone).
    sel$mtd_a <- sel$mtd_b <- NA_integer_
    sel$reason <- 4L
  }
  reason <- c("an MTD was selected", comb_boin_reason_labels,
              "no patient has been treated")[sel$reason + 1L]
  new_dw_comb_mtd("Combination BOIN", design$target, cnt, sel$est, sel$elim,
                  mtd = if (is.na(sel$mtd_a)) NA_integer_ else c(sel$mtd_a, sel$mtd_b),
                  reason_code = sel$reason, reason = unname(reason))
}

new_dw_comb_mtd <- function(design_name, target, cnt, est, elim, ..., class = character()) {
  A <- nrow(cnt$n)
  B <- ncol(cnt$n)
  dn <- comb_dimnames(A, B)
  est <- matrix(est, A, B, dimnames = dn)
  est[cnt$n == 0] <- NA_real_
  structure(list(..., target = target, n_pts = `dimnames<-`(cnt$n, dn),
                 n_tox = `dimnames<-`(cnt$y, dn), estimate = est,
                 eliminated = matrix(as.logical(elim), A, B, dimnames = dn),
                 design_name = design_name),
            class = c(class, "dw_comb_mtd"))
}

#' @export
print.dw_comb_mtd <- function(x, digits = 3, ...) {
  cat(sprintf("%s MTD selection (target %s)\n", x$design_name, format(x$target)))
  if (anyNA(x$mtd)) {
    cat(sprintf("No MTD selected: %s.\n", x$reason))
  } else {
    cat(sprintf("Selected MTD: combination (%d, %d) (drug A level %d, drug B level %d)\n",
                x$mtd[1], x$mtd[2], x$mtd[1], x$mtd[2]))
  }
  comb_print_counts(x, digits)
  invisible(x)
}

comb_print_counts <- function(x, digits) {
  cat("\nDLTs / patients (rows drug A, columns drug B):\n")
  print(noquote(matrix(paste0(x$n_tox, "/", x$n_pts), nrow(x$n_pts),
                       dimnames = dimnames(x$n_pts))), right = TRUE)
  cat("\nIsotonic estimate of the DLT rate (x: eliminated):\n")
  e <- formatC(x$estimate, format = "f", digits = digits)
  e[is.na(x$estimate)] <- "-"
  e[x$eliminated] <- paste0(e[x$eliminated], "x")
  print(noquote(matrix(e, nrow(x$n_pts), dimnames = dimnames(x$n_pts))), right = TRUE)
}
