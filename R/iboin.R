# iBOIN for a single agent: BOIN with dose-specific boundaries from an informative prior on which
# dose is the MTD; simulation, MTD selection and the next-dose decision of a running trial.

#' iBOIN design: BOIN with an informative prior on the MTD
#'
#' Sets up an iBOIN design, which brings prior knowledge of which dose is the
#' maximum tolerated dose (MTD), for example from historical trials, into the
#' Bayesian optimal interval design through dose-specific escalation and
#' de-escalation boundaries.
#'
#' **Hypotheses and prior.** As in BOIN, at dose \eqn{j} three hypotheses are
#' weighed: \eqn{H_{0j}: p_j = \phi} (dose \eqn{j} is the MTD),
#' \eqn{H_{1j}: p_j = \phi_1} (below the MTD) and \eqn{H_{2j}: p_j = \phi_2}
#' (above it), with \eqn{\phi_1} = `p_saf` and \eqn{\phi_2} = `p_tox`. BOIN
#' gives them equal prior probabilities; iBOIN gives them prior probabilities
#' \eqn{\pi_{0j}, \pi_{1j}, \pi_{2j}} that express the prior guess
#' \eqn{d^*} (`prior_mtd`) of the MTD: doses below \eqn{d^*} are believed to
#' be below the MTD, dose \eqn{d^*} the MTD and doses above it too toxic. The
#' strength of the belief is a prior effective sample size \eqn{n_0} (`n0`):
#' the prior is the information of \eqn{n_0} prior patients at dose \eqn{j}
#' with DLT rate \eqn{r_j = \phi_1} if \eqn{j < d^*}, \eqn{\phi} if
#' \eqn{j = d^*}, \eqn{\phi_2} if \eqn{j > d^*}, that is
#' \eqn{\pi_{hj} \propto \exp[n_0\{r_j \log p_h + (1 - r_j)\log(1 - p_h)\}]}
#' with \eqn{p_0 = \phi, p_1 = \phi_1, p_2 = \phi_2}.
#'
#' **Boundaries.** Choosing the hypothesis with the largest posterior
#' probability after \eqn{y} DLTs in \eqn{n} patients gives the dose-specific
#' boundaries on the observed rate \eqn{\hat p = y/n}: escalate if
#' \eqn{\hat p \le \lambda_{ej}(n)}, de-escalate if
#' \eqn{\hat p \ge \lambda_{dj}(n)}, where
#' \deqn{\lambda_{ej}(n) = \frac{\log\{(1-\phi_1)/(1-\phi)\} +
#'   n^{-1}\log(\pi_{1j}/\pi_{0j})}{\log\{\phi(1-\phi_1)/(\phi_1(1-\phi))\}},
#' \qquad
#' \lambda_{dj}(n) = \frac{\log\{(1-\phi)/(1-\phi_2)\} +
#'   n^{-1}\log(\pi_{0j}/\pi_{2j})}{\log\{\phi_2(1-\phi)/(\phi(1-\phi_2))\}}.}
#' With the prior above these reduce to
#' \eqn{\lambda_{ej}(n) = \lambda_e + (n_0/n)(\lambda_e - r_j)} and
#' \eqn{\lambda_{dj}(n) = \lambda_d + (n_0/n)(\lambda_d - r_j)}, with
#' \eqn{\lambda_e, \lambda_d} the BOIN boundaries of [boin_boundaries()]: the
#' decision is BOIN's applied to the pooled rate
#' \eqn{(y + n_0 r_j)/(n + n_0)}. The design runs on the count tables
#' \eqn{\lfloor n\lambda_{ej}(n) \rfloor} and
#' \eqn{\lceil n\lambda_{dj}(n) \rceil}; with \eqn{n_0 = 0} they are BOIN's.
#' A negative escalation count means the dose is never escalated from with
#' that many patients; a de-escalation count of 0 means it is always
#' de-escalated from.
#'
#' **Elimination, stopping and MTD selection** are BOIN's (see
#' [boin_design()]), with the non-informative Beta(1, 1) prior: a dose and all
#' higher doses are eliminated once \eqn{n \ge 3} and
#' \eqn{P(p > \phi \mid y, n) >} `cutoff_eli`, and the MTD is chosen by
#' isotonic regression of the shrunken rates.
#'
#' @inheritParams boin_design
#' @param n_doses Number of dose levels.
#' @param prior_mtd Prior guess of the MTD (a dose level).
#' @param n0 Prior effective sample size: how many patients' worth of
#'   information the prior guess carries (0 gives BOIN).
#' @return An object of class `c("iboin_design", "dw_design")`; `tables`
#'   holds `b_e` and `b_d` (dose by number of patients) and `b_elim`.
#' @references Zhou Y, Lee JJ, Wang S, Bailey S, Yuan Y (2021). Incorporating
#'   historical information to improve phase I clinical trials.
#'   *Pharmaceutical Statistics*, 20(6), 1017-1034. \doi{10.1002/pst.2121}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- iboin_design(target = 0.3, n_doses = 5, prior_mtd = 3, n0 = 3, n_cohorts = 10)
#' d
#' @export
iboin_design <- function(target, n_doses, prior_mtd, n0, n_cohorts, cohort_size = 3,
                         start_dose = 1, n_earlystop = 100, p_saf = 0.6 * target,
                         p_tox = 1.4 * target, cutoff_eli = 0.95, extrasafe = FALSE,
                         offset = 0.05, earlystop_regardless = FALSE, max_n = NULL,
                         bound_mtd = FALSE, min_n_mtd = 0) {
  check_prob(target, "target")
  n_doses <- check_count(n_doses, "n_doses", 1, 1000)
  prior_mtd <- check_count(prior_mtd, "prior_mtd", 1, n_doses)
  n0 <- check_number(n0, "n0", 0)
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1, n_doses)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(earlystop_regardless, "earlystop_regardless")
  if (!is.null(max_n)) max_n <- check_count(max_n, "max_n", 1)
  check_flag(bound_mtd, "bound_mtd")
  min_n_mtd <- check_count(min_n_mtd, "min_n_mtd", 0)

  base <- boin_count_tables(lambda[["lambda_e"]], lambda[["lambda_d"]], target, cutoff_eli,
                            max(n_cohorts * cohort_size, 3L))
  if (any(base$b_elim[base$n >= 3] == 0L &
          1 - stats::pbeta(target, 1, base$n[base$n >= 3] + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a dose without DLTs is never ",
                            "eliminated; %s with target %s is not."), format(cutoff_eli),
                     format(target)))
  }
  tables <- iboin_count_tables(lambda[["lambda_e"]], lambda[["lambda_d"]], target, p_saf, p_tox,
                               n_doses, prior_mtd, n0, base)
  structure(
    list(name = "iBOIN", target = target, n_doses = n_doses, prior_mtd = prior_mtd, n0 = n0,
         n_cohorts = n_cohorts, cohort_size = cohort_size, start_dose = start_dose,
         n_earlystop = n_earlystop, p_saf = p_saf, p_tox = p_tox,
         lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         cutoff_eli = cutoff_eli, extrasafe = extrasafe, offset = offset,
         earlystop_regardless = earlystop_regardless, max_n = max_n, bound_mtd = bound_mtd,
         min_n_mtd = min_n_mtd, tables = tables),
    class = c("iboin_design", "dw_design"))
}

# Dose-specific count tables (see iboin_design()): the prior DLT rate r_j of each dose, and
# floor(n lambda_e + n0 (lambda_e - r_j)) and ceiling(n lambda_d + n0 (lambda_d - r_j)) by n.
iboin_count_tables <- function(lambda_e, lambda_d, target, p_saf, p_tox, n_doses, prior_mtd,
                               n0, base) {
  n <- base$n
  j <- seq_len(n_doses)
  r <- ifelse(j < prior_mtd, p_saf, ifelse(j == prior_mtd, target, p_tox))
  # The same small tolerance as BOIN's tables keeps exact integers on the intended side.
  b_e <- t(vapply(r, function(rj) floor(n * lambda_e + n0 * (lambda_e - rj) + 1e-10), n * 0))
  b_d <- t(vapply(r, function(rj) ceiling(n * lambda_d + n0 * (lambda_d - rj) - 1e-10), n * 0))
  # Counts beyond the possible range decide the same as the range's ends (-1: never escalate,
  # n + 1: never de-escalate); clamping keeps a very large n0 within the integers.
  nn <- matrix(n, n_doses, length(n), byrow = TRUE)
  b_e <- matrix(as.integer(pmin(pmax(b_e, -1), nn)), n_doses, length(n))
  b_d <- matrix(as.integer(pmin(pmax(b_d, 0), nn + 1)), n_doses, length(n))
  list(n = n, prior_rate = r, b_e = b_e, b_d = b_d, b_elim = base$b_elim)
}

#' @export
print.iboin_design <- function(x, ...) {
  cat("iBOIN design for a single agent (BOIN with an informative prior on the MTD)\n")
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s; %d doses\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4)), x$n_doses))
  cat(sprintf("  Prior guess of the MTD: dose %d, prior effective sample size n0 = %s\n",
              x$prior_mtd, format(x$n0)))
  cat(sprintf(paste0("  Dose j escalates if the DLT rate <= %.4f + (n0/n)(%.4f - r_j), ",
                     "de-escalates if >= %.4f + (n0/n)(%.4f - r_j),\n"), x$lambda_e, x$lambda_e,
              x$lambda_d, x$lambda_d))
  cat(sprintf("  with prior rate r_j = %s below dose %d, %s at it and %s above it\n",
              format(signif(x$p_saf, 4)), x$prior_mtd, format(x$target),
              format(signif(x$p_tox, 4))))
  print_boin_rules(x)
  n_show <- boin_table_width(x)
  cat("\nDecision table by number of patients treated at the current dose\n")
  cat("(NA: the decision is not possible with that many patients)\n")
  print(iboin_decision_matrix(x$tables, n_show), na.print = "NA")
  invisible(x)
}

# Decision table as protocols print it: escalation and de-escalation rows per dose, then the
# common elimination row.
iboin_decision_matrix <- function(tables, n_show) {
  k <- seq_len(n_show)
  J <- nrow(tables$b_e)
  rows <- list()
  labs <- character()
  for (j in seq_len(J)) {
    e <- tables$b_e[j, k]
    e[e < 0L] <- NA_integer_
    d <- tables$b_d[j, k]
    d[d > k] <- NA_integer_
    rows <- c(rows, list(e, d))
    labs <- c(labs, sprintf("Dose %d: escalate if # of DLTs <=", j),
              sprintf("Dose %d: de-escalate if # of DLTs >=", j))
  }
  elim <- tables$b_elim[k]
  rows <- c(rows, list(ifelse(elim > 0L, elim, NA_integer_)))
  labs <- c(labs, "Any dose: eliminate if # of DLTs >=")
  m <- do.call(rbind, rows)
  dimnames(m) <- list(labs, k)
  m
}

#' Operating characteristics of an iBOIN design
#'
#' Simulates `n_sims` trials of the design under the true DLT probabilities
#' and selects each trial's MTD as BOIN does (see [iboin_design()]).
#'
#' @param design An `iboin_design`.
#' @param true_tox True DLT probability of each of the design's doses, lowest
#'   first.
#' @inheritParams simulate_oc.boin_design
#' @return A [dw_oc] object. With `keep_trials = TRUE` its `trials` element
#'   holds the per-trial counts (`n_pts`, `n_tox`, `eliminated`),
#'   `cohorts_used`, `stop_code`, `mtd` and `reason`.
#' @examples
#' d <- iboin_design(target = 0.3, n_doses = 5, prior_mtd = 3, n0 = 3, n_cohorts = 10)
#' simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6), n_sims = 1000, seed = 1)
#' @inherit iboin_design references
#' @export
simulate_oc.iboin_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                     progress = interactive(), keep_trials = FALSE, ...) {
  true_tox <- check_prob_vector(true_tox, "true_tox", len = design$n_doses)
  n_sims <- check_n_sims(n_sims)
  check_seed(seed)
  check_flag(progress, "progress")
  check_flag(keep_trials, "keep_trials")
  tab <- design$tables
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  max_n <- if (is.null(design$max_n)) .Machine$integer.max else design$max_n
  plan <- oc_plan(design, "iBOIN", truth = list(`True DLT rate` = true_tox),
                  run = function(n, seed) {
                    trials <- iboin_simulate_cpp(n, true_tox, cohorts, design$start_dose,
                                                 design$n_earlystop, design$earlystop_regardless,
                                                 design$extrasafe, design$target,
                                                 design$cutoff_eli, design$offset, tab$b_e,
                                                 tab$b_d, tab$b_elim, max_n)
                    boin_select_trials(design, trials)
                  },
                  measure = boin_measure, no_select_labels = boin_reason_labels,
                  stop_labels = boin_stop_labels, class = "iboin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# The BOIN design that iBOIN runs at dose j: the common settings with dose j's count tables.
iboin_as_boin <- function(design, j) {
  tab <- design$tables
  b <- design
  b$tables <- list(n = tab$n, b_e = tab$b_e[j, ], b_d = tab$b_d[j, ], b_elim = tab$b_elim)
  class(b) <- c("boin_design", "dw_design")
  b
}

#' Select the MTD of an iBOIN trial
#'
#' The MTD selection of BOIN (see [select_mtd.boin_design()]): the prior on
#' the MTD shapes the dose-finding boundaries, not the final selection.
#'
#' @param design An `iboin_design`.
#' @param n_pts Patients treated at each of the design's doses.
#' @param n_tox DLTs observed at each dose.
#' @param ... Unused.
#' @return An object of class `dw_mtd`; see [select_mtd.boin_design()].
#' @examples
#' d <- iboin_design(target = 0.3, n_doses = 5, prior_mtd = 3, n0 = 3, n_cohorts = 10)
#' select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
#' @inherit iboin_design references
#' @export
select_mtd.iboin_design <- function(design, n_pts, n_tox, ...) {
  check_trial_counts(n_pts, n_tox, design$n_doses)
  out <- select_mtd(iboin_as_boin(design, 1L), n_pts, n_tox)
  out$design_name <- "iBOIN"
  out
}

#' Next dose of a running iBOIN trial
#'
#' Applies BOIN's rules (see [next_dose.boin_design()]) with the escalation
#' and de-escalation boundaries of the current dose (see [iboin_design()]):
#' elimination (and the extra safety rule), early stopping once `n_earlystop`
#' patients have been treated at the current dose, then the dose's own
#' boundaries.
#'
#' @param design An `iboin_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts,n_tox Patients and DLTs at each of the design's doses so far.
#' @param ... Unused.
#' @return An object of class `dw_decision`; see [next_dose.boin_design()].
#' @examples
#' d <- iboin_design(target = 0.3, n_doses = 5, prior_mtd = 3, n0 = 3, n_cohorts = 10)
#' next_dose(d, current = 3, n_pts = c(3, 3, 3, 0, 0), n_tox = c(0, 0, 0, 0, 0))
#' @inherit iboin_design references
#' @export
next_dose.iboin_design <- function(design, current, n_pts, n_tox, ...) {
  cnt <- check_trial_counts(n_pts, n_tox, design$n_doses)
  current <- check_dose(current, "current", design$n_doses)
  out <- next_dose(iboin_as_boin(design, current), current, cnt$n, cnt$y)
  out$design_name <- "iBOIN"
  out
}
