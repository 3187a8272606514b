# BOIN-ETC: BOIN-ET's decisions on a two-drug grid, run as a sequence of subtrials along paths of
# combinations; the optimal biological dose combination (OBDC) by bivariate isotonic toxicity and
# posterior-mean utility. Uses BOIN-ET's boundaries and tables (boin_et.R), the grid helpers of
# comb_boin.R and the single-trial rules of rules-boin_etc.R.

#' BOIN-ETC design for a two-drug phase I/II trial
#'
#' Sets up BOIN-ETC (Takeda, Morita and Taguri), the BOIN-ET design
#' (toxicity and efficacy observed on every patient) for a grid of
#' `n_dose_a` levels of drug A by `n_dose_b` levels of drug B, which looks
#' for the optimal biological dose combination (OBDC).
#'
#' **Decisions.** After each cohort at the current combination, with \eqn{n}
#' patients, \eqn{x_T} toxicities and \eqn{x_E} responses there, BOIN-ET's
#' rule (see [boin_et_design()] and [boin_et_boundaries()]) is applied along
#' the current subtrial's path of combinations, with the estimates
#' \eqn{\hat p_T = x_T/n}, \eqn{\hat p_E = x_E/n}:
#' * move one step up the path if \eqn{\hat p_T \le \lambda_1} and
#'   \eqn{\hat p_E \le \eta_1} (and the next step is not excluded);
#' * stay if \eqn{\hat p_T < \lambda_2} and \eqn{\hat p_E > \eta_1};
#' * move one step down if \eqn{\hat p_T \ge \lambda_2};
#' * otherwise compare the neighbours: an untried next step is tried first;
#'   else the tried, open step among the previous, current and next ones with
#'   the highest observed response rate is taken, equal rates broken at random.
#'   With `neighbour = "window"` an untried next step is tried even when it is
#'   excluded.
#'
#' **Exclusion.** Once `n_elim_min` patients have been treated at a
#' combination, it is too toxic if \eqn{P(p_T > \phi \mid x_T, n) = 1 -
#' F_{Beta(x_T+1, n-x_T+1)}(\phi) >} `cutoff_tox` (Beta(1, 1) prior, as in
#' BOIN-ET); the combination and the rest of the subtrial's path above it are
#' excluded. BOIN-ETC does not exclude for futility during the trial.
#'
#' **Subtrials.** The trial's `n_cohorts` cohorts are shared by all subtrials;
#' the trial ends as soon as they are used up. A subtrial ends when the
#' combination chosen for the next cohort already holds `n_stop` patients;
#' that combination is its result. The first subtrial climbs drug A at the
#' lowest level of drug B, then drug B at the top level of drug A (an
#' L-shaped path). If its lowest combination is excluded the trial stops.
#' Then, with `partition = "rows"`, subtrials run along drug B (from its
#' second level) at one level of drug A after another, downwards: from the
#' second-highest level when the first result lies beyond the lowest level of
#' drug B, else from the level below the first result. Each starts
#' (`row_start`) in the column of the previous subtrial's result
#' (`"previous_column"`), one column lower (`"lower_column"`), or at the
#' second level of drug B (`"first"`). With `partition = "nested"`, the grid
#' is covered by nested L-shaped paths instead (column \eqn{j} up to row
#' \eqn{A - j}, then that row to the right), each run from its lowest
#' combination.
#'
#' **OBDC selection** (see [select_obd.boin_etc_design()]): the DLT rates of
#' all combinations are estimated by bivariate isotonic regression of
#' \eqn{(x_T + 0.05)/(n + 0.1)} with equal weights (non-decreasing in both
#' drugs); each level of drug A gets as MTD the highest level of drug B whose
#' estimate is nearest the target `target_tox` (within \eqn{10^{-8}}). A
#' treated, not excluded combination at or below its row's MTD is admissible.
#' Each patient's outcome is scored 100 (response, no toxicity), 0
#' (toxicity, no response), `u00` (neither) or `u11` (both); with
#' \eqn{S} the scores' sum over 100, the utility estimate is the posterior
#' mean \eqn{100 (S + a)/(n + a + b)} under a Beta(`prior_a`, `prior_b`)
#' prior. The OBDC is the admissible combination with the highest utility;
#' utilities within \eqn{10^{-6}} of it tie, and among ties the lowest total
#' level wins, then the lower level of drug B.
#'
#' **Defaults and their sources.** The decision rule, its boundaries from
#' `tox_lower` \eqn{= 0.15\phi}, `tox_upper` \eqn{= 1.4\phi} and `eff_lower`
#' \eqn{= 0.6\delta} (the limits that reproduce BOIN-ET's published
#' boundaries; see [boin_et_boundaries()]), and the toxicity elimination
#' (`cutoff_tox` 0.95 after 3 patients) are BOIN-ET's settings (Takeda,
#' Taguri and Morita 2018), which BOIN-ETC applies to every subtrial. The following are the
#' package's choice, not values traced to the BOIN-ETC paper: `n_stop` 12
#' (as the waterfall design's subtrials), `partition = "rows"`,
#' `row_start = "previous_column"`, `neighbour = "tried"`, the utility scores
#' `u00` 40 and `u11` 60 (BOIN-ET's scoring utility and BOIN12's usual
#' scores) and the Beta(1, 1) prior of the utility.
#'
#' @inheritParams boin_et_boundaries
#' @param n_dose_a,n_dose_b Number of levels of drug A (rows of the grid) and
#'   of drug B (columns, at least 2).
#' @param n_cohorts Number of cohorts of the whole trial (all subtrials).
#' @param cohort_size Patients per cohort.
#' @param n_stop A subtrial ends when the combination chosen for its next
#'   cohort already holds this many patients.
#' @param cutoff_tox Posterior probability cut-off of the toxicity exclusion.
#' @param n_elim_min Least number of patients at a combination before it can
#'   be excluded.
#' @param partition `"rows"` (row subtrials after the first) or `"nested"`
#'   (nested L-shaped subtrials).
#' @param row_start Where a row subtrial starts: `"previous_column"`,
#'   `"lower_column"` or `"first"` (see Details).
#' @param neighbour `"tried"` or `"window"`: whether the neighbour
#'   comparison may move into an untried but excluded next combination
#'   (`"window"`) or not.
#' @param u00,u11 Utility scores (0 to 100) of an outcome without toxicity
#'   and response, and of one with both.
#' @param prior_a,prior_b Beta prior of the standardized utility.
#' @return An object of class `c("boin_etc_design", "dw_design")`.
#' @references Takeda K, Morita S, Taguri M. BOIN-ETC: a Bayesian optimal
#'   interval design considering efficacy and toxicity to identify the
#'   optimal dose combinations.
#'
#'   Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal interval
#'   design for dose finding based on both efficacy and toxicity outcomes.
#'   *Pharmaceutical Statistics*, 17(4), 383-395. \doi{10.1002/pst.1864}
#' @examples
#' d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = 3, n_dose_b = 3,
#'                      n_cohorts = 20)
#' d
#' @export
boin_etc_design <- function(target_tox, target_eff, n_dose_a, n_dose_b, n_cohorts,
                            cohort_size = 3, n_stop = 12, tox_lower = 0.15 * target_tox,
                            tox_upper = 1.4 * target_tox, eff_lower = 0.6 * target_eff,
                            cutoff_tox = 0.95, n_elim_min = 3, partition = "rows",
                            row_start = "previous_column", neighbour = "tried", u00 = 40,
                            u11 = 60, prior_a = 1, prior_b = 1) {
  check_prob(target_tox, "target_tox")
  check_prob(target_eff, "target_eff")
  n_dose_a <- check_count(n_dose_a, "n_dose_a", 1, 100)
  n_dose_b <- check_count(n_dose_b, "n_dose_b", 2, 100)
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  n_stop <- check_count(n_stop, "n_stop", 1)
  b <- boin_et_boundaries(target_tox = target_tox, target_eff = target_eff,
                          tox_lower = tox_lower, tox_upper = tox_upper, eff_lower = eff_lower)
  check_prob(cutoff_tox, "cutoff_tox")
  n_elim_min <- check_count(n_elim_min, "n_elim_min", 1)
  check_choice(partition, "partition", c("rows", "nested"))
  check_choice(row_start, "row_start", c("previous_column", "lower_column", "first"))
  check_choice(neighbour, "neighbour", c("tried", "window"))
  check_number(u00, "u00", 0, 100)
  check_number(u11, "u11", 0, 100)
  check_number(prior_a, "prior_a", 0, open = c(TRUE, FALSE))
  check_number(prior_b, "prior_b", 0, open = c(TRUE, FALSE))

  # Most patients one combination can hold: it takes a cohort only while it has fewer than n_stop,
  # or as the first combination of a subtrial, which is untried except with a single level of
  # drug A, where the row subtrial runs over the first subtrial's row once more.
  revisit <- if (n_dose_a == 1L && partition != "nested") cohort_size else 0L
  n_max <- as.integer(min(n_cohorts * cohort_size,
                          as.numeric(n_stop) - 1 + cohort_size + revisit))
  if (n_max > boin_et_table_limit) {
    dw_abort(sprintf(paste0("A combination can reach %d patients with these `n_cohorts`, ",
                            "`cohort_size` and `n_stop`; at most %d are supported (lower ",
                            "`n_stop`)."), n_max, boin_et_table_limit))
  }
  design <- structure(
    list(name = "BOIN-ETC", target_tox = target_tox, target_eff = target_eff,
         n_dose_a = n_dose_a, n_dose_b = n_dose_b, n_cohorts = n_cohorts,
         cohort_size = cohort_size, n_stop = n_stop, tox_lower = tox_lower,
         tox_upper = tox_upper, eff_lower = eff_lower, lambda_1 = b[["lambda_1"]],
         lambda_2 = b[["lambda_2"]], eta_1 = b[["eta_1"]], cutoff_tox = cutoff_tox,
         n_elim_min = n_elim_min, partition = partition, row_start = row_start,
         neighbour = neighbour, u00 = u00, u11 = u11, prior_a = prior_a, prior_b = prior_b),
    class = c("boin_etc_design", "dw_design"))
  n_chk <- seq(n_elim_min, max(n_max, n_elim_min))
  if (!all(boin_et_tox_ok(design, n_chk, 0L))) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a combination without ",
                            "toxicities is never excluded; %s with target_tox %s is not."),
                     format(cutoff_tox), format(target_tox)))
  }
  # BOIN-ET's decision and toxicity tables; BOIN-ETC has no futility rule during the trial.
  tab <- boin_et_tables(utils::modifyList(design, list(cutoff_eff = 1)), n_max)
  design$tables <- list(table_n_max = tab$table_n_max, decision = tab$decision,
                        tox_ok = tab$tox_ok, eff_ok = rep(1L, length(tab$tox_ok)))
  dw_seal(design)
}

# The engine's switches of a design.
boin_etc_switches <- function(design) {
  list(partition = if (design$partition == "nested") 2L else
         if (design$row_start == "first") 1L else 0L,
       same_column = as.integer(design$row_start == "previous_column"),
       neighbour = as.integer(design$neighbour == "window"))
}

#' @export
print.boin_etc_design <- function(x, ...) {
  cat("BOIN-ETC design for a two-drug phase I/II trial (toxicity and efficacy)\n")
  cat(sprintf("  Grid: %d levels of drug A (rows) x %d levels of drug B (columns)\n",
              x$n_dose_a, x$n_dose_b))
  cat(sprintf("  Target toxicity rate %s (lower limit %s, upper limit %s)\n",
              format(x$target_tox), format(signif(x$tox_lower, 4)),
              format(signif(x$tox_upper, 4))))
  cat(sprintf("  Target efficacy rate %s (lower limit %s)\n", format(x$target_eff),
              format(signif(x$eff_lower, 4))))
  cat(sprintf("  Up a path if toxicity rate <= lambda_1 = %.4f and efficacy rate <= eta_1 = %.4f\n",
              x$lambda_1, x$eta_1))
  cat(sprintf("  Stay if toxicity rate < lambda_2 = %.4f and efficacy rate > eta_1\n",
              x$lambda_2))
  cat(sprintf("  Down a path if toxicity rate >= lambda_2 = %.4f\n", x$lambda_2))
  cat(sprintf("  Otherwise the neighbour with the highest efficacy rate (%s)\n",
              if (x$neighbour == "window") "untried next step first, even if excluded" else
                "untried open next step first"))
  cat(sprintf(paste0("  Exclude a combination and the rest of its path if P(toxicity > %s | ",
                     "data) > %s (from %d patients)\n"), format(x$target_tox),
              format(x$cutoff_tox), x$n_elim_min))
  cat(sprintf("  %d cohorts of %d shared by all subtrials (at most %d patients)\n", x$n_cohorts,
              x$cohort_size, x$n_cohorts * x$cohort_size))
  cat(sprintf("  A subtrial ends when its next combination already has %d patients\n", x$n_stop))
  rows <- switch(x$row_start, previous_column = "in the previous result's column",
                 lower_column = "one column below the previous result",
                 first = "at the second level of drug B")
  cat(sprintf("  Subtrials: the L-shaped first path, then %s\n",
              if (x$partition == "nested") "nested L-shaped paths" else
                sprintf("rows of drug B downwards, each starting %s", rows)))
  cat(sprintf(paste0("  OBDC: highest posterior mean utility (scores 100 / 0 / u00 = %s / ",
                     "u11 = %s; Beta(%s, %s) prior) at or below each row's MTD\n"),
              format(x$u00), format(x$u11), format(x$prior_a), format(x$prior_b)))
  n_max <- x$tables$table_n_max
  n_show <- unique(pmin(seq_len(ceiling(n_max / x$cohort_size)) * x$cohort_size, n_max))
  cat("\nDecision table by number of patients treated at the current combination\n")
  cat("(NA: not possible with that many patients)\n")
  m <- boin_et_decision_matrix(x, n_show)
  rownames(m) <- sub("Eliminate \\(too toxic\\)", "Exclude (too toxic)", rownames(m))
  print(m[-nrow(m), , drop = FALSE], na.print = "NA")
  invisible(x)
}

boin_etc_stop_labels <- c(
  "0" = "lowest combination excluded as too toxic",
  "1" = "all subtrials run",
  "2" = "all cohorts used"
)

boin_etc_reason_labels <- c(
  "1" = "trial stopped early (lowest combination too toxic)",
  "2" = "no admissible combination"
)

# The native OBDC selection of the trials of a simulation (or of one trial as arrays with one
# row).
boin_etc_select_native <- function(design, n_pts, n_tox, n_resp, n_tox_resp, excluded,
                                   early_stop) {
  boin_etc_select_cpp(n_pts, n_tox, n_resp - n_tox_resp, n_tox_resp, excluded, early_stop,
                      design$target_tox, design$u00, design$u11, design$prior_a,
                      design$prior_b)
}

# True outcome probabilities of a scenario: the toxicity matrix and, under the correlated model,
# the efficacy matrix, or, under the conditional model, the efficacy matrices given toxicity and
# given none (the marginal efficacy is derived).
boin_etc_scenario <- function(design, true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  true_tox <- comb_check_prob_matrix(true_tox, "true_tox", A, B)
  conditional <- !is.null(true_eff_tox) || !is.null(true_eff_no_tox)
  if (conditional) {
    if (!is.null(true_eff)) {
      dw_abort(paste0("Give either `true_eff` (correlated model) or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model), not both."))
    }
    true_eff_tox <- comb_check_prob_matrix(true_eff_tox, "true_eff_tox", A, B)
    true_eff_no_tox <- comb_check_prob_matrix(true_eff_no_tox, "true_eff_no_tox", A, B)
    check_number(rho, "rho", -1, 1)
    if (rho != 0) {
      dw_abort(sprintf("`rho` applies only to the correlated model (`true_eff`), not %s.",
                       format(rho)))
    }
    eff <- true_tox * true_eff_tox + (1 - true_tox) * true_eff_no_tox
  } else {
    if (is.null(true_eff)) {
      dw_abort(paste0("`true_eff` must be given (correlated model), or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model)."))
    }
    true_eff <- comb_check_prob_matrix(true_eff, "true_eff", A, B)
    check_number(rho, "rho", -1, 1)
    eff <- true_eff
  }
  list(conditional = conditional, true_tox = true_tox, true_eff = eff,
       true_eff_tox = if (conditional) as.vector(true_eff_tox) else numeric(0),
       true_eff_no_tox = if (conditional) as.vector(true_eff_no_tox) else numeric(0),
       rho = as.numeric(rho))
}

#' Operating characteristics of a BOIN-ETC design
#'
#' Simulates `n_sims` trials of the design under a true toxicity and
#' efficacy probability for every combination and selects each trial's
#' optimal biological dose combination (see [boin_etc_design()]). Trials
#' whose first subtrial excluded the lowest combination select none.
#'
#' Two outcome models, as for [simulate_oc.boin_et_design()]: correlated
#' (give `true_eff`; a Gaussian copula with correlation `rho`) or conditional
#' (give `true_eff_tox` and `true_eff_no_tox`, the efficacy probabilities
#' after a toxicity and after none).
#'
#' @param design A `boin_etc_design`.
#' @param true_tox Matrix of true toxicity probabilities: one row per level of
#'   drug A, one column per level of drug B.
#' @param true_eff Matrix of true efficacy probabilities (correlated model).
#' @param rho Correlation of the correlated model, in \[-1, 1\].
#' @param true_eff_tox,true_eff_no_tox Matrices of true efficacy
#'   probabilities given a toxicity and given none (conditional model).
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was.
#' @param progress Show a progress bar.
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Unused; an unknown argument is an error.
#' @return A [dw_oc] object of subclass `dw_grid_oc` (class `boin_etc_oc`):
#'   its print shows the true rates, the OBDC selection percentage, and the
#'   mean patients, toxicities and responses as matrices over the grid, each
#'   with its Monte Carlo standard error, the stopping reasons, the mean
#'   sample size and number of subtrials, and the number of trials whose
#'   isotonic fit did not converge; its plot draws heat maps oriented like
#'   the printed matrices. With `keep_trials = TRUE` the `trials` element
#'   holds the per-trial arrays `n_pts`, `n_tox`, `n_resp`, `n_tox_resp`,
#'   `excluded` (trial, drug A, drug B), `cohorts_used`, `n_subtrials`,
#'   `stop_code`, `obd_a`, `obd_b` and `reason`, and the number of trials
#'   whose isotonic fit did not converge (`not_converged`).
#' @inherit boin_etc_design references
#' @examples
#' d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = 3, n_dose_b = 3,
#'                      n_cohorts = 15)
#' tox <- rbind(c(0.05, 0.10, 0.20), c(0.10, 0.20, 0.35), c(0.20, 0.35, 0.50))
#' eff <- rbind(c(0.20, 0.35, 0.50), c(0.30, 0.60, 0.65), c(0.45, 0.65, 0.70))
#' oc <- simulate_oc(d, true_tox = tox, true_eff = eff, n_sims = 300, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.boin_etc_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                        true_eff_tox = NULL, true_eff_no_tox = NULL,
                                        n_sims = 10000, seed = NULL, progress = interactive(),
                                        keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- boin_etc_scenario(design, true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  A <- design$n_dose_a
  B <- design$n_dose_b
  tab <- design$tables
  sw <- boin_etc_switches(design)
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  tox <- as.vector(sc$true_tox)
  eff <- as.vector(sc$true_eff)
  model <- if (sc$conditional) 1L else 0L
  plan <- comb_grid_plan(
    design, "BOIN-ETC", sc$true_tox,
    run = function(n, seed) {
      trials <- boin_etc_simulate_cpp(n, tox, eff, sc$true_eff_no_tox, sc$true_eff_tox, model,
                                      sc$rho, A, B, cohorts, sw$partition, sw$same_column,
                                      sw$neighbour, design$n_stop, tab$table_n_max,
                                      tab$decision, tab$tox_ok)
      sel <- boin_etc_select_native(design, trials$n_pts, trials$n_tox, trials$n_resp,
                                    trials$n_tox_resp, trials$excluded, trials$stop_code == 0L)
      trials$obd_a <- sel$obd_a
      trials$obd_b <- sel$obd_b
      trials$reason <- sel$reason
      trials$not_converged <- sel$not_converged
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd_a + A * (trials$obd_b - 1L), reason = trials$reason,
           stop_code = trials$stop_code,
           per_dose = list(Patients = comb_flat(trials$n_pts),
                           Toxicities = comb_flat(trials$n_tox),
                           Responses = comb_flat(trials$n_resp)),
           overall = list(`Sample size` = "Patients",
                          `Number of subtrials` = trials$n_subtrials),
           counts = list(not_converged = trials$not_converged))
    },
    no_select_labels = boin_etc_reason_labels, stop_labels = boin_etc_stop_labels,
    selection_name = "OBDC", class = "boin_etc_oc",
    # The true efficacy beside the true toxicity, and the fits that did not converge.
    truth = list(`True efficacy rate` = eff),
    extra = list(true_eff = matrix(eff, A, B),
                 outcome_model = if (sc$conditional) "conditional" else "correlated",
                 rho = sc$rho),
    finish = function(oc, tally) {
      oc$not_converged <- as.integer(tally$counts$not_converged)
      oc
    },
    chunk_totals = "not_converged")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' @rdname simulate_oc.boin_etc_design
#' @param x A `boin_etc_oc` object.
#' @param digits Decimal places shown.
#' @export
print.boin_etc_oc <- function(x, digits = 1, ...) {
  NextMethod()
  cat(sprintf("Isotonic toxicity fits that did not converge: %d of %d trials\n",
              x$not_converged, x$n_sims))
  invisible(x)
}

# Counts of one trial over the grid: patients, toxicities, responses and, when given, patients
# with both; each count within the patients and the joint count within both margins.
boin_etc_check_counts <- function(design, n_pts, n_tox, n_resp, n_tox_resp = NULL) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  n <- comb_check_count_matrix(n_pts, "n_pts", A, B)
  y <- comb_check_count_matrix(n_tox, "n_tox", A, B)
  r <- comb_check_count_matrix(n_resp, "n_resp", A, B)
  over <- function(x, lim, what, lim_name) {
    bad <- which(x > lim)
    if (length(bad)) {
      k <- bad[1]
      dw_abort(sprintf("`%s` must not exceed %s at any combination, but (%d, %d) has %d %s.",
                       what, lim_name, row(x)[k], col(x)[k], x[k],
                       sprintf("against %d", lim[k])))
    }
  }
  over(y, n, "n_tox", "`n_pts`")
  over(r, n, "n_resp", "`n_pts`")
  out <- list(n = n, y = y, r = r)
  if (!is.null(n_tox_resp)) {
    b <- comb_check_count_matrix(n_tox_resp, "n_tox_resp", A, B)
    over(b, pmin(y, r), "n_tox_resp", "`n_tox` or `n_resp`")
    over(y + r - b, n, "n_tox + n_resp - n_tox_resp", "`n_pts`")
    out$b <- b
  }
  out
}

# A logical matrix of excluded combinations, or NULL.
boin_etc_check_excluded <- function(design, excluded) {
  if (is.null(excluded)) return(NULL)
  if (!(is.logical(excluded) && is.matrix(excluded) && !anyNA(excluded))) {
    dw_fail("excluded", "NULL or a logical matrix without NA", excluded)
  }
  comb_check_shape(excluded, "excluded", design$n_dose_a, design$n_dose_b)
  unname(excluded)
}

# The combinations a trial with these final counts excluded: each one whose counts fail the
# toxicity rule, with the rest of its subtrial's path (with one level of drug A the row subtrial's
# path is the end of the first one's).
boin_etc_excluded_from_counts <- function(design, n, y) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  partition <- boin_etc_switches(design)$partition
  fail <- matrix(!boin_et_tox_ok(design, n, y), A, B)
  excluded <- fail
  for (k in which(fail)) {
    path <- etc_path(A, B, etc_subtrial_of(A, B, partition, (k - 1L) %% A + 1L,
                                           (k - 1L) %/% A + 1L))
    excluded[path[seq(match(k, path), length(path))]] <- TRUE
  }
  excluded
}

# The running subtrial a previous decision handed on: list(kind = "L", j = ) or
# list(kind = "row", o = ) (see rules-boin_etc.R) with `excluded`, the exclusions of its own path
# positions so far. Returns it with whole-number indices.
boin_etc_check_subtrial <- function(design, subtrial) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  whole <- function(x, hi) is.numeric(x) && length(x) == 1L && !is.na(x) && is_whole(x) &&
    x >= 0 && x <= hi
  ok <- is.list(subtrial) && is.character(subtrial$kind) && length(subtrial$kind) == 1L &&
    !is.na(subtrial$kind)
  if (ok) {
    nested <- design$partition == "nested"
    if (subtrial$kind == "L") {
      ok <- whole(subtrial$j, if (nested) min(A, B) - 1L else 0L)
      if (ok) subtrial <- list(kind = "L", j = as.integer(round(subtrial$j)),
                               excluded = subtrial$excluded)
    } else if (subtrial$kind == "row" && !nested) {
      ok <- whole(subtrial$o, max(A - 2L, 0L))
      if (ok) subtrial <- list(kind = "row", o = as.integer(round(subtrial$o)),
                               excluded = subtrial$excluded)
    } else {
      ok <- FALSE
    }
  }
  ok <- ok && is.logical(subtrial$excluded) && !anyNA(subtrial$excluded) &&
    length(subtrial$excluded) == length(etc_path(A, B, subtrial))
  if (!ok) {
    dw_abort(paste0("`subtrial` must be NULL or the `subtrial` element of a previous next_dose() ",
                    "decision of this design."))
  }
  subtrial
}

#' Select the optimal biological dose combination of a BOIN-ETC trial
#'
#' Estimates the DLT rate of every combination by bivariate isotonic
#' regression with equal weights, takes each level of drug A's MTD column,
#' and selects among the treated, not excluded combinations at or below
#' their row's MTD the one with the highest posterior mean utility, ties
#' (within \eqn{10^{-6}}) going to the lowest total level, then the lower
#' level of drug B (see [boin_etc_design()]).
#'
#' @param design A `boin_etc_design`.
#' @param n_pts,n_tox,n_resp,n_tox_resp Matrices (rows drug A, columns drug
#'   B) of patients, patients with a toxicity, patients with a response, and
#'   patients with both.
#' @param excluded Logical matrix of the combinations the trial excluded for
#'   toxicity (the `excluded` element of the last [next_dose()] decision).
#'   `NULL` takes the combinations whose final counts fail the toxicity rule,
#'   each with the rest of its subtrial's path, as the trial excludes them
#'   (exact unless an excluded combination was treated again).
#'   An excluded lowest combination means that the first subtrial failed and
#'   the trial stopped: no OBDC is selected.
#' @param ... Unused; an unknown argument is an error.
#' @return An object of class `dw_etc_obd`: the selected combination `obdc`
#'   (`c(a, b)`, `NA` if none), the reason, the MTD column of each level of
#'   drug A, and matrices of the counts, the isotonic DLT estimates, the
#'   utilities (`NA` where untreated), the admissible and the tied
#'   combinations.
#' @inherit boin_etc_design references
#' @examples
#' d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = 2, n_dose_b = 3,
#'                      n_cohorts = 15)
#' n <- rbind(c(3, 6, 9), c(6, 12, 0))
#' y <- rbind(c(0, 1, 2), c(1, 4, 0))
#' r <- rbind(c(1, 3, 6), c(2, 8, 0))
#' b <- rbind(c(0, 0, 1), c(0, 3, 0))
#' select_obd(d, n_pts = n, n_tox = y, n_resp = r, n_tox_resp = b)
#' @export
select_obd.boin_etc_design <- function(design, n_pts, n_tox, n_resp, n_tox_resp,
                                       excluded = NULL, ...) {
  check_dots(...)
  # The utility scores patients with both events, so their counts are required here.
  if (is.null(n_tox_resp)) {
    comb_check_count_matrix(n_tox_resp, "n_tox_resp", design$n_dose_a, design$n_dose_b)
  }
  cnt <- boin_etc_check_counts(design, n_pts, n_tox, n_resp, n_tox_resp)
  excluded <- boin_etc_check_excluded(design, excluded)
  A <- design$n_dose_a
  B <- design$n_dose_b
  if (is.null(excluded)) excluded <- boin_etc_excluded_from_counts(design, cnt$n, cnt$y)
  # The lowest combination is excluded only at the start of the first subtrial, which ends the
  # trial without an OBDC (as in simulate_oc()).
  stopped <- excluded[1, 1]
  arr <- function(m) array(as.integer(m), c(1L, A, B))
  sel <- boin_etc_select_native(design, arr(cnt$n), arr(cnt$y), arr(cnt$r), arr(cnt$b),
                                arr(excluded), stopped)
  dn <- comb_dimnames(A, B)
  grid <- function(v) matrix(as.vector(v), A, B, dimnames = dn)
  mtd <- as.vector(sel$mtd_col)
  names(mtd) <- dn[[1]]
  admissible <- grid(cnt$n > 0 & !excluded &
                       col(cnt$n) <= ifelse(is.na(mtd), 0L, mtd)[row(cnt$n)])
  reason <- c("an OBDC was selected", boin_etc_reason_labels)[sel$reason + 1L]
  structure(list(obdc = if (is.na(sel$obd_a)) NA_integer_ else c(sel$obd_a, sel$obd_b),
                 reason_code = sel$reason, reason = unname(reason), mtd_col = mtd,
                 n_pts = grid(cnt$n), n_tox = grid(cnt$y), n_resp = grid(cnt$r),
                 n_tox_resp = grid(cnt$b), excluded = grid(excluded),
                 tox_est = grid(sel$tox_est), utility = grid(sel$utility),
                 admissible = admissible, tied = grid(sel$tied == 1L),
                 converged = sel$not_converged == 0L, target = design$target_tox,
                 design_name = "BOIN-ETC"),
            class = "dw_etc_obd")
}

#' @export
print.dw_etc_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBDC selection (target toxicity %s)\n", x$design_name, format(x$target)))
  if (anyNA(x$obdc)) {
    cat(sprintf("No OBDC selected: %s.\n", x$reason))
  } else {
    cat(sprintf("Selected OBDC: combination (%d, %d) (drug A level %d, drug B level %d)\n",
                x$obdc[1], x$obdc[2], x$obdc[1], x$obdc[2]))
  }
  if (!x$converged) cat("Note: the isotonic toxicity fit did not converge.\n")
  show <- function(title, m) {
    cat("\n", title, "\n", sep = "")
    print(noquote(m), right = TRUE)
  }
  show("Toxicities / responses / patients (rows drug A, columns drug B):",
       matrix(paste0(x$n_tox, "/", x$n_resp, "/", x$n_pts), nrow(x$n_pts),
              dimnames = dimnames(x$n_pts)))
  e <- formatC(x$tox_est, format = "f", digits = digits)
  e[x$excluded] <- paste0(e[x$excluded], "x")
  show("Isotonic estimate of the DLT rate (x: excluded):",
       matrix(e, nrow(x$n_pts), dimnames = dimnames(x$n_pts)))
  cat(sprintf("MTD level of drug B per level of drug A: %s\n",
              paste(ifelse(is.na(x$mtd_col), "none", x$mtd_col), collapse = ", ")))
  u <- formatC(x$utility, format = "f", digits = 1)
  u[is.na(x$utility)] <- "-"
  u[x$admissible] <- paste0(u[x$admissible], "*")
  show("Utility estimate (*: admissible):", matrix(u, nrow(x$n_pts),
                                                    dimnames = dimnames(x$n_pts)))
  invisible(x)
}

#' Next combination of a running BOIN-ETC trial
#'
#' Applies the design's rules (see [boin_etc_design()]) after a cohort at
#' combination `current`: the toxicity exclusion there (with the rest of the
#' subtrial's path above it), BOIN-ET's decision along the path, and, when
#' the subtrial ends (the combination chosen next already holds `n_stop`
#' patients, or the subtrial's first combination was excluded), the start of
#' the next subtrial or the end of the trial. The subtrial is the one whose
#' path holds `current` (paths never share a combination). Equal response
#' rates in the neighbour comparison are broken with one `runif()` draw, so
#' `set.seed()` makes the answer reproducible. The rule answers for any
#' counts; when the design's sample size is reached the answer says so (the
#' trial then ends and [select_obd()] gives the OBDC).
#'
#' @param design A `boin_etc_design`.
#' @param current The combination `c(a, b)` the last cohort received.
#' @param n_pts,n_tox,n_resp Matrices (rows drug A, columns drug B) of
#'   patients, toxicities and responses so far.
#' @param excluded Logical matrix of the combinations excluded so far (the
#'   `excluded` element of the previous decision). `NULL` takes them from
#'   the counts, as [select_obd()] does: each combination whose counts fail
#'   the toxicity rule, with the rest of its subtrial's path.
#' @param subtrial The running subtrial: the `subtrial` element of the
#'   previous decision. `NULL` takes the subtrial whose path holds `current`
#'   with the exclusions of `excluded` on it, which is exact except with a
#'   single level of drug A, where the row subtrial runs over the first
#'   subtrial's row once more, from its second level of drug B and with
#'   exclusions of its own.
#' @param ... Unused; an unknown argument is an error.
#' @return An object of class `dw_etc_decision`: `decision` ("escalate",
#'   "stay", "de-escalate", "neighbour", "new subtrial" or "stop"),
#'   `next_combo` (`c(a, b)`, `NA` when the trial stops), `reason`, the
#'   updated `excluded` matrix, the current subtrial's `path`, the
#'   `subtrial` of the next combination (to pass to the next call; `NULL`
#'   when the trial stops) and whether the design's sample size is reached.
#' @inherit boin_etc_design references
#' @examples
#' d <- boin_etc_design(target_tox = 0.3, target_eff = 0.6, n_dose_a = 3, n_dose_b = 3,
#'                      n_cohorts = 15)
#' n <- matrix(0, 3, 3); y <- n; r <- n
#' n[1, 1] <- 3; r[1, 1] <- 1
#' next_dose(d, current = c(1, 1), n_pts = n, n_tox = y, n_resp = r)
#' @export
next_dose.boin_etc_design <- function(design, current, n_pts, n_tox, n_resp, excluded = NULL,
                                      subtrial = NULL, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- boin_etc_check_counts(design, n_pts, n_tox, n_resp)
  current <- comb_check_combo(current, "current", A, B)
  excluded <- boin_etc_check_excluded(design, excluded)
  if (is.null(excluded)) excluded <- boin_etc_excluded_from_counts(design, cnt$n, cnt$y)
  if (!is.null(subtrial)) subtrial <- boin_etc_check_subtrial(design, subtrial)
  a <- current[1]
  b <- current[2]
  cell <- a + A * (b - 1L)
  n <- cnt$n[cell]
  if (n < 1) {
    dw_abort(sprintf(paste0("`n_pts` must count at least one patient at the current ",
                            "combination (%d, %d), not 0."), a, b))
  }
  sw <- boin_etc_switches(design)
  # The running subtrial and the exclusions on its own path. Without `subtrial`, the one whose
  # path holds `current`: paths never share a combination, except the first subtrial's row and
  # the row subtrial with one level of drug A.
  if (is.null(subtrial)) {
    sub <- etc_subtrial_of(A, B, sw$partition, a, b)
    path <- etc_path(A, B, sub)
    sub_excl <- excluded[path]
  } else {
    sub <- subtrial[c("kind", if (subtrial$kind == "L") "j" else "o")]
    path <- etc_path(A, B, sub)
    sub_excl <- subtrial$excluded
  }
  m <- match(cell, path)
  if (is.na(m)) {
    dw_abort(sprintf("`current` (%d, %d) must lie on the path of `subtrial`.", a, b))
  }
  x_t <- cnt$y[cell]
  x_e <- cnt$r[cell]
  code <- boin_et_decide(x_t / n, x_e / n, design$lambda_1, design$lambda_2, design$eta_1)
  acceptable <- boin_et_tox_ok(design, n, x_t)
  step <- etc_after_cohort(m, cnt$n[path], cnt$r[path], sub_excl, code, acceptable,
                           design$n_stop, sw$neighbour)
  excluded[path] <- excluded[path] | step$excl
  next_sub <- c(sub, list(excluded = step$excl))
  combo <- function(k) c((k - 1L) %% A + 1L, (k - 1L) %/% A + 1L)
  label <- function(k) {
    z <- combo(k)
    sprintf("(%d, %d)", z[1], z[2])
  }
  what <- sprintf("%d toxicities and %d responses in %d patients", x_t, x_e, n)
  if (!step$ended) {
    nc <- path[step$m]
    decision <- switch(step$how, escalate = "escalate", `de-escalate` = "de-escalate",
                       if (startsWith(step$how, "neighbour_") && nc != cell) "neighbour" else
                         "stay")
    reason <- switch(
      step$how,
      escalate = sprintf("%s: escalate along the subtrial's path", what),
      escalate_end = sprintf("%s would escalate, but this is the end of the path", what),
      escalate_blocked = sprintf("%s would escalate, but %s is excluded", what,
                                 label(path[m + 1L])),
      `de-escalate` = sprintf("%s: de-escalate along the subtrial's path", what),
      `de-escalate_start` = sprintf("%s would de-escalate, but this is the start of the path",
                                    what),
      stay = sprintf("%s: stay", what),
      neighbour_untried = sprintf("%s: the next combination on the path is untried", what),
      neighbour_best = sprintf("%s: %s has the highest response rate among the neighbours",
                               what, label(nc)),
      neighbour_tie = sprintf("%s: equal response rates among the neighbours, chosen at random",
                              what),
      neighbour_none = sprintf("%s: no open tried neighbour to compare; stay", what))
    next_combo <- combo(nc)
  } else {
    nx <- etc_next_subtrial(A, B, sw$partition, sw$same_column, sub,
                            if (is.na(step$result)) NA_integer_ else path[step$result])
    why <- if (is.na(step$result)) {
      sprintf("%s: %s is too toxic and excluded, and the subtrial has no result", what,
              label(cell))
    } else {
      sprintf("%s: the subtrial ends at %s, which has %d patients (n_stop %d)", what,
              label(path[step$result]), cnt$n[path[step$result]], design$n_stop)
    }
    if (!is.na(nx$stop)) {
      decision <- "stop"
      next_combo <- NA_integer_
      next_sub <- NULL
      reason <- paste0(why, if (nx$stop == 0L) "; the first subtrial found no result" else
        "; every subtrial has been run")
    } else {
      decision <- "new subtrial"
      next_combo <- combo(etc_path(A, B, nx$sub)[nx$start])
      next_sub <- c(nx$sub, list(excluded = logical(length(etc_path(A, B, nx$sub)))))
      reason <- sprintf("%s; the next subtrial starts at %s", why,
                        label(etc_path(A, B, nx$sub)[nx$start]))
    }
  }
  n_total <- design$n_cohorts * design$cohort_size
  dimnames(excluded) <- comb_dimnames(A, B)
  structure(list(decision = decision, next_combo = as.integer(next_combo), current = current,
                 n = n, n_tox = x_t, n_resp = x_e, reason = reason, excluded = excluded,
                 path = t(vapply(path, combo, integer(2))), subtrial = next_sub,
                 sample_size_reached = sum(cnt$n) >= n_total, sample_size = n_total,
                 design_name = "BOIN-ETC"),
            class = "dw_etc_decision")
}

#' @export
print.dw_etc_decision <- function(x, ...) {
  cat(sprintf(paste0("%s decision at combination (%d, %d) (%d toxicities, %d responses in %d ",
                     "patients): %s"), x$design_name, x$current[1], x$current[2], x$n_tox,
              x$n_resp, x$n, toupper(x$decision)))
  if (!anyNA(x$next_combo)) cat(sprintf(" to (%d, %d)", x$next_combo[1], x$next_combo[2]))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (x$sample_size_reached) {
    cat(sprintf(paste0("Note: the design's sample size of %d patients is reached; the trial ",
                       "ends and select_obd() gives the OBDC.\n"), x$sample_size))
  }
  if (any(x$excluded)) {
    cat("Excluded combinations (x):\n")
    print(noquote(ifelse(x$excluded, "x", ".")))
  }
  invisible(x)
}
