# iBOIN for a single agent: BOIN with dose-specific boundaries from an informative prior on which
# dose is the MTD; simulation, MTD selection and the next-dose decision of a running trial.

#' iBOIN design: BOIN with an informative prior from historical data
#'
#' Sets up an iBOIN design (Zhou et al. 2021), which brings prior knowledge of
#' the doses' DLT rates, for example from historical trials, into the Bayesian
#' optimal interval design through dose-specific escalation and
#' de-escalation boundaries.
#'
#' **Hypotheses and prior.** As in BOIN, at dose \eqn{j} three hypotheses are
#' weighed: \eqn{H_{0j}} (dose \eqn{j} is the MTD, \eqn{p_j = \phi}),
#' \eqn{H_{1j}} (below the MTD, \eqn{p_j = \phi_1}) and \eqn{H_{2j}} (above
#' it, \eqn{p_j = \phi_2}), with \eqn{\phi_1} = `p_saf` and \eqn{\phi_2} =
#' `p_tox`. BOIN gives them equal prior probabilities; iBOIN gives them prior
#' probabilities \eqn{\pi_{0j}, \pi_{1j}, \pi_{2j}} from a *skeleton*
#' \eqn{s_1 \le \dots \le s_J} (a prior estimate of each dose's DLT rate)
#' and a prior effective sample size \eqn{n_0} (`n0`). With the default
#' `prior_method = "interval"`, the DLT rate of dose \eqn{j} has the prior
#' \eqn{p_j \sim \mathrm{Beta}(n_0 s_j, n_0(1 - s_j))}, worth \eqn{n_0}
#' patients, and the three hypotheses get its probability below, inside and
#' above the target interval \eqn{(\phi_1, \phi_2)}:
#' \deqn{\pi_{1j} = P(p_j < \phi_1), \quad \pi_{0j} = P(\phi_1 \le p_j \le
#'   \phi_2), \quad \pi_{2j} = P(p_j > \phi_2).}
#' A dose whose skeleton value lies well below the target thus keeps little
#' prior probability of being above the MTD, and the probabilities follow
#' the skeleton's shape rather than a single prior guess of the MTD.
#'
#' **Boundaries.** Choosing the hypothesis with the largest posterior
#' probability after \eqn{y} DLTs in \eqn{n} patients gives the dose-specific
#' boundaries on the observed rate \eqn{\hat p = y/n}: escalate if
#' \eqn{\hat p \le \lambda_{ej}(n)}, de-escalate if
#' \eqn{\hat p \ge \lambda_{dj}(n)}, where the log prior odds enter divided by
#' the dose's number of patients:
#' \deqn{\lambda_{ej}(n) = \frac{\log\{(1-\phi_1)/(1-\phi)\} +
#'   n^{-1}\log(\pi_{1j}/\pi_{0j})}{\log\{\phi(1-\phi_1)/(\phi_1(1-\phi))\}},
#' \qquad
#' \lambda_{dj}(n) = \frac{\log\{(1-\phi)/(1-\phi_2)\} +
#'   n^{-1}\log(\pi_{0j}/\pi_{2j})}{\log\{\phi_2(1-\phi)/(\phi(1-\phi_2))\}}.}
#' The design runs on the count tables \eqn{\lfloor n\lambda_{ej}(n) \rfloor}
#' and \eqn{\lceil n\lambda_{dj}(n) \rceil}; with \eqn{n_0 = 0} (equal prior
#' probabilities) they are BOIN's. The influence of the prior fades as
#' patients accrue. A negative escalation count means the dose is never
#' escalated from with that many patients; a de-escalation count of 0 means
#' it is always de-escalated from. The boundaries hold for any number of
#' patients, so [next_dose()] computes them for the counts it is given, also
#' beyond the planned sample size.
#'
#' `prior_method = "pseudo_data"` is another reading, kept as an option (it is
#' the package's, not the paper's): the prior is the likelihood of \eqn{n_0}
#' pseudo-patients at dose \eqn{j} with DLT rate \eqn{s_j} under each
#' hypothesis, \eqn{\pi_{hj} \propto \exp[n_0\{s_j \log p_h + (1 - s_j)
#' \log(1 - p_h)\}]} with \eqn{p_0 = \phi, p_1 = \phi_1, p_2 = \phi_2}; the
#' decision is then BOIN's applied to the pooled rate
#' \eqn{(y + n_0 s_j)/(n + n_0)}. A prior guess \eqn{d^*} of the MTD alone
#' corresponds to the skeleton \eqn{s_j = \phi_1} below \eqn{d^*}, \eqn{\phi}
#' at it and \eqn{\phi_2} above it.
#'
#' **Elimination, stopping and MTD selection** are BOIN's (see
#' [boin_design()]), with the non-informative Beta(1, 1) prior: a dose and all
#' higher doses are eliminated once \eqn{n \ge 3} and
#' \eqn{P(p > \phi \mid y, n) >} `cutoff_eli`, and the MTD is chosen by
#' isotonic regression of the shrunken rates.
#'
#' @inheritParams boin_design
#' @param skeleton Prior estimate of the DLT rate of each dose, lowest dose
#'   first: non-decreasing values strictly between 0 and 1 (for example from
#'   historical data). Its length is the number of doses.
#' @param n0 Prior effective sample size: how many patients' worth of
#'   information the skeleton carries (0 gives BOIN).
#' @param prior_method `"interval"` (the published prior probabilities of the
#'   target interval) or `"pseudo_data"` (the package's pseudo-patient
#'   reading; see Details).
#' @return An object of class `c("iboin_design", "dw_design")`; `tables`
#'   holds `b_e` and `b_d` (dose by number of patients), `b_elim`, and
#'   `prior`, the prior probabilities \eqn{\pi_{1j}, \pi_{0j}, \pi_{2j}} by
#'   dose.
#' @references Zhou Y, Lee JJ, Wang S, Bailey S, Yuan Y (2021). Incorporating
#'   historical information to improve phase I clinical trials.
#'   *Pharmaceutical Statistics*, 20(6), 1017-1034. \doi{10.1002/pst.2121}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- iboin_design(target = 0.3, skeleton = c(0.08, 0.15, 0.3, 0.45, 0.6), n0 = 3,
#'                   n_cohorts = 10)
#' d
#' @export
iboin_design <- function(target, skeleton, n0, n_cohorts, cohort_size = 3,
                         start_dose = 1, n_earlystop = 100, p_saf = 0.6 * target,
                         p_tox = 1.4 * target, cutoff_eli = 0.95, extrasafe = FALSE,
                         offset = 0.05, earlystop_regardless = FALSE, max_n = NULL,
                         bound_mtd = FALSE, min_n_mtd = 0, prior_method = "interval") {
  check_prob(target, "target")
  skeleton <- iboin_check_skeleton(skeleton)
  n_doses <- length(skeleton)
  n0 <- check_number(n0, "n0", 0)
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1, n_doses)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(earlystop_regardless, "earlystop_regardless")
  if (!is.null(max_n)) max_n <- check_count(max_n, "max_n", 1)
  check_flag(bound_mtd, "bound_mtd")
  min_n_mtd <- check_count(min_n_mtd, "min_n_mtd", 0)
  check_min_n_mtd(min_n_mtd, min(n_cohorts * cohort_size, if (is.null(max_n)) Inf else max_n))
  prior_method <- check_choice(prior_method, "prior_method", c("interval", "pseudo_data"))

  base <- boin_count_tables(lambda[["lambda_e"]], lambda[["lambda_d"]], target, cutoff_eli,
                            max(n_cohorts * cohort_size, 3L))
  if (any(base$b_elim[base$n >= 3] == 0L &
          1 - stats::pbeta(target, 1, base$n[base$n >= 3] + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a dose without DLTs is never ",
                            "eliminated; %s with target %s is not."), format(cutoff_eli),
                     format(target)))
  }
  design <- structure(
    list(name = "iBOIN", target = target, n_doses = n_doses, skeleton = skeleton, n0 = n0,
         prior_method = prior_method, n_cohorts = n_cohorts, cohort_size = cohort_size,
         start_dose = start_dose, n_earlystop = n_earlystop, p_saf = p_saf, p_tox = p_tox,
         lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         cutoff_eli = cutoff_eli, extrasafe = extrasafe, offset = offset,
         earlystop_regardless = earlystop_regardless, max_n = max_n, bound_mtd = bound_mtd,
         min_n_mtd = min_n_mtd),
    class = c("iboin_design", "dw_design"))
  design$tables <- iboin_count_tables(design, base)
  dw_seal(design)
}

# A skeleton: non-decreasing prior DLT rates strictly between 0 and 1, one per dose.
iboin_check_skeleton <- function(x) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 1L && length(x) <= 1000L &&
    !anyNA(x) && all(x > 0 & x < 1)
  if (!ok) {
    dw_fail("skeleton", paste0("a numeric vector of prior DLT rates strictly between 0 and 1, ",
                               "one per dose (at most 1000)"), x)
  }
  down <- which(diff(x) < 0)
  if (length(down)) {
    dw_abort(sprintf(paste0("`skeleton` must not decrease from one dose to the next, but dose %d ",
                            "has %s after %s."), down[1] + 1L, format(x[down[1] + 1L]),
                     format(x[down[1]])))
  }
  as.numeric(x)
}

# Log prior probabilities (columns: below, inside, above the target interval) of each dose.
iboin_log_prior <- function(design) {
  s <- design$skeleton
  n0 <- design$n0
  J <- length(s)
  if (n0 == 0) return(matrix(log(1 / 3), J, 3L))
  phi <- c(design$p_saf, design$target, design$p_tox)
  if (design$prior_method == "pseudo_data") {
    # Log likelihood of n0 pseudo-patients at rate s_j under each hypothesis, normalised.
    ll <- vapply(phi[c(1, 2, 3)], function(p) n0 * (s * log(p) + (1 - s) * log(1 - p)),
                 numeric(J))
    ll <- matrix(ll, J, 3L)
    return(ll - apply(ll, 1L, function(v) max(v) + log(sum(exp(v - max(v))))))
  }
  a <- n0 * s
  b <- n0 * (1 - s)
  lo <- stats::pbeta(design$p_saf, a, b, log.p = TRUE)
  hi <- stats::pbeta(design$p_tox, a, b, lower.tail = FALSE, log.p = TRUE)
  # The interval's probability, from whichever side keeps its precision.
  mid <- log(pmax(0, stats::pbeta(design$p_tox, a, b) - stats::pbeta(design$p_saf, a, b)))
  alt <- log1p(-pmin(1, exp(lo) + exp(hi)))
  mid <- ifelse(is.finite(mid), mid, alt)
  # A probability that underflows counts as the smallest positive number: the boundaries then
  # reach the ends of the count range, as they do for any very strong prior.
  floor_log <- log(.Machine$double.xmin)
  matrix(pmax(c(lo, mid, hi), floor_log), J, 3L)
}

# Dose-specific count tables for n = 1..L (see iboin_design()): floor(n lambda_ej(n)) and
# ceiling(n lambda_dj(n)), with n lambda_ej(n) = (n a_e + log(pi_1j / pi_0j)) / c_e and
# n lambda_dj(n) = (n a_d + log(pi_0j / pi_2j)) / c_d.
iboin_count_tables <- function(design, base) {
  n <- base$n
  J <- design$n_doses
  phi <- design$target
  p1 <- design$p_saf
  p2 <- design$p_tox
  a_e <- log((1 - p1) / (1 - phi))
  c_e <- log(phi * (1 - p1) / (p1 * (1 - phi)))
  a_d <- log((1 - phi) / (1 - p2))
  c_d <- log(p2 * (1 - phi) / (phi * (1 - p2)))
  lp <- iboin_log_prior(design)
  odds_e <- lp[, 1] - lp[, 2]
  odds_d <- lp[, 2] - lp[, 3]
  # The same small tolerance as BOIN's tables keeps exact integers on the intended side.
  b_e <- t(vapply(odds_e, function(o) floor((n * a_e + o) / c_e + 1e-10), n * 0))
  b_d <- t(vapply(odds_d, function(o) ceiling((n * a_d + o) / c_d - 1e-10), n * 0))
  # Counts beyond the possible range decide the same as the range's ends (-1: never escalate,
  # n + 1: never de-escalate); clamping keeps a very strong prior within the integers.
  nn <- matrix(n, J, length(n), byrow = TRUE)
  b_e <- matrix(as.integer(pmin(pmax(b_e, -1), nn)), J, length(n))
  b_d <- matrix(as.integer(pmin(pmax(b_d, 0), nn + 1)), J, length(n))
  prior <- exp(lp)
  dimnames(prior) <- list(NULL, c("below", "inside", "above"))
  list(n = n, b_e = b_e, b_d = b_d, b_elim = base$b_elim, prior = prior)
}

# The design's tables extended to n patients at a dose (the boundaries hold for every n).
iboin_tables_for <- function(design, n) {
  if (n <= length(design$tables$n)) return(design$tables)
  iboin_count_tables(design, boin_count_tables(design$lambda_e, design$lambda_d, design$target,
                                               design$cutoff_eli, n))
}

#' @export
print.iboin_design <- function(x, ...) {
  cat("iBOIN design for a single agent (BOIN with an informative prior)\n")
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s; %d doses\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4)), x$n_doses))
  cat(sprintf("  Skeleton %s; prior effective sample size n0 = %s (%s prior)\n",
              paste(vapply(signif(x$skeleton, 4), format, ""), collapse = ", "), format(x$n0),
              if (x$prior_method == "interval") "interval" else "pseudo-data"))
  cat(sprintf(paste0("  Dose j escalates if the DLT rate <= (%.4f + log(pi_1j / pi_0j) / n) / %.4f,",
                     "\n  de-escalates if >= (%.4f + log(pi_0j / pi_2j) / n) / %.4f\n"),
              log((1 - x$p_saf) / (1 - x$target)),
              log(x$target * (1 - x$p_saf) / (x$p_saf * (1 - x$target))),
              log((1 - x$target) / (1 - x$p_tox)),
              log(x$p_tox * (1 - x$target) / (x$target * (1 - x$p_tox)))))
  cat(sprintf("  Prior probability of the DLT rate below %s / inside / above %s:\n",
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  pr <- x$tables$prior
  for (j in seq_len(x$n_doses)) {
    cat(sprintf("    dose %d: %.3f / %.3f / %.3f\n", j, pr[j, 1], pr[j, 2], pr[j, 3]))
  }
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
#' d <- iboin_design(target = 0.3, skeleton = c(0.08, 0.15, 0.3, 0.45, 0.6), n0 = 3,
#'                   n_cohorts = 10)
#' simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6), n_sims = 1000, seed = 1)
#' @inherit iboin_design references
#' @export
simulate_oc.iboin_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                     progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  true_tox <- check_prob_vector(true_tox, "true_tox", len = design$n_doses)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  tab <- design$tables
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  max_n <- if (is.null(design$max_n)) .Machine$integer.max else design$max_n
  unused <- boin_unused_codes(design)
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
                  stop_labels = boin_stop_labels, unused_stops = unused$stops,
                  unused_reasons = unused$reasons, class = "iboin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# The BOIN design that iBOIN runs at dose j: the common settings with dose j's count tables.
iboin_as_boin <- function(design, j, n_max = 0L) {
  tab <- iboin_tables_for(design, n_max)
  b <- design
  b$tables <- list(n = tab$n, b_e = tab$b_e[j, ], b_d = tab$b_d[j, ], b_elim = tab$b_elim)
  class(b) <- c("boin_design", "dw_design")
  dw_seal(b)
}

#' Select the MTD of an iBOIN trial
#'
#' The MTD selection of BOIN (see [select_mtd.boin_design()]): the prior on
#' the MTD shapes the dose-finding boundaries, not the final selection.
#'
#' @param design An `iboin_design`.
#' @param n_pts Patients treated at each of the design's doses.
#' @param n_tox DLTs observed at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_mtd`; see [select_mtd.boin_design()].
#' @examples
#' d <- iboin_design(target = 0.3, skeleton = c(0.08, 0.15, 0.3, 0.45, 0.6), n0 = 3,
#'                   n_cohorts = 10)
#' select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
#' @inherit iboin_design references
#' @export
select_mtd.iboin_design <- function(design, n_pts, n_tox, ...) {
  check_dots(...)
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
#' boundaries, computed for the number of patients the dose has (also beyond
#' the planned sample size).
#'
#' @param design An `iboin_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts,n_tox Patients and DLTs at each of the design's doses so far.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_decision`; see [next_dose.boin_design()].
#' @examples
#' d <- iboin_design(target = 0.3, skeleton = c(0.08, 0.15, 0.3, 0.45, 0.6), n0 = 3,
#'                   n_cohorts = 10)
#' next_dose(d, current = 3, n_pts = c(3, 3, 3, 0, 0), n_tox = c(0, 0, 0, 0, 0))
#' @inherit iboin_design references
#' @export
next_dose.iboin_design <- function(design, current, n_pts, n_tox, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox, design$n_doses)
  current <- check_dose(current, "current", design$n_doses)
  out <- next_dose(iboin_as_boin(design, current, max(cnt$n)), current, cnt$n, cnt$y)
  out$design_name <- "iBOIN"
  out
}
