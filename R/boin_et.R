# BOIN-ET: boundaries, decision and acceptability tables, simulation of operating characteristics
# and OBD selection for one trial.

#' BOIN-ET toxicity and efficacy boundaries
#'
#' The boundaries of the BOIN-ET design (Takeda, Taguri and Morita 2018).
#' With toxicity target \eqn{\phi}, its lower limit \eqn{\phi_1} (`tox_lower`,
#' a toxicity rate low enough to escalate) and upper limit \eqn{\phi_2}
#' (`tox_upper`, a rate deemed overly toxic), efficacy target \eqn{\delta} and
#' its lower limit \eqn{\delta_1} (`eff_lower`, the highest efficacy rate
#' deemed insufficient), the boundaries minimise the probability of an
#' incorrect decision when the six hypotheses \eqn{(p_T, p_E) \in
#' \{\phi_1, \phi, \phi_2\} \times \{\delta_1, \delta\}} are equally likely a
#' priori:
#' \deqn{\lambda_1 = \frac{\log\{(1-\phi_1)/(1-\phi)\}}{\log\{\phi(1-\phi_1)/(\phi_1(1-\phi))\}},
#' \qquad
#' \lambda_2 = \frac{\log\{(1-\phi)/(1-\phi_2)\}}{\log\{\phi_2(1-\phi)/(\phi(1-\phi_2))\}},}
#' \deqn{\eta_1 = \frac{\log\{(1-\delta_1)/(1-\delta)\}}{\log\{\delta(1-\delta_1)/(\delta_1(1-\delta))\}}.}
#' Each boundary is the rate at which the binomial likelihoods of the two
#' neighbouring hypotheses are equal: the minimiser of the probability of an
#' incorrect decision for that pair, which does not depend on the number of
#' patients (as in BOIN, Liu and Yuan 2015).
#'
#' **Defaults.** \eqn{\phi_1 = 0.15\phi}, \eqn{\phi_2 = 1.4\phi} and
#' \eqn{\delta_1 = 0.6\delta}. With them, targets 0.3 and 0.6 give
#' \eqn{\lambda_1 = 0.141}, \eqn{\lambda_2 = 0.359} and
#' \eqn{\eta_1 = 0.479}, the published boundaries 0.14, 0.35 and 0.48 to
#' two decimals, except that minimising the probability of an incorrect
#' decision numerically at finite sample sizes (over the six hypotheses, on a
#' grid of 0.01, averaged over 1 to 36 or more patients) lowers
#' \eqn{\lambda_2} slightly, to the published 0.35; the two differ only for
#' an observed rate in \eqn{[0.35, 0.359)}, which with cohorts of 3 first
#' occurs at 60 patients (21 toxicities). The same numerical minimisation
#' gives the published \eqn{\lambda_1 = 0.14} only with
#' \eqn{\phi_1} near \eqn{0.15\phi}; with \eqn{\phi_1 = 0.1\phi} it gives
#' \eqn{\lambda_1 = 0.12} (0.124 by the formula above), which escalates less
#' (for example not at 2 toxicities in 15 patients, 3 in 24 or 4 in 30). The
#' default \eqn{\phi_1 = 0.15\phi} is therefore the value that reproduces the
#' published boundaries; the paper's own statement of it could not be
#' checked here. `tox_lower = 0.1 * target_tox` remains available as an
#' option.
#'
#' @param target_tox Target toxicity rate \eqn{\phi}, strictly between 0 and 1.
#' @param target_eff Target efficacy rate \eqn{\delta}, strictly between 0 and 1.
#' @param tox_lower Lower toxicity limit \eqn{\phi_1}, below `target_tox`.
#' @param tox_upper Upper toxicity limit \eqn{\phi_2}, above `target_tox` and
#'   below 1.
#' @param eff_lower Lower efficacy limit \eqn{\delta_1}, below `target_eff`.
#' @return A named numeric vector `c(lambda_1 = , lambda_2 = , eta_1 = )`.
#' @references Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal
#'   interval design for dose finding based on both efficacy and toxicity
#'   outcomes. *Pharmaceutical Statistics*, 17(4), 383-395.
#'   \doi{10.1002/pst.1864}
#' @examples
#' boin_et_boundaries(target_tox = 0.3, target_eff = 0.6)
#' @export
boin_et_boundaries <- function(target_tox, target_eff, tox_lower = 0.15 * target_tox,
                               tox_upper = 1.4 * target_tox, eff_lower = 0.6 * target_eff) {
  check_prob(target_tox, "target_tox")
  if (missing(tox_upper)) check_default_upper_rate(target_tox, "target_tox", "tox_upper")
  check_prob(target_eff, "target_eff")
  check_number(tox_lower, "tox_lower", 0, target_tox, open = c(TRUE, TRUE))
  check_number(tox_upper, "tox_upper", target_tox, 1, open = c(TRUE, TRUE))
  check_number(eff_lower, "eff_lower", 0, target_eff, open = c(TRUE, TRUE))
  phi <- target_tox
  delta <- target_eff
  lambda_1 <- log((1 - tox_lower) / (1 - phi)) /
    log(phi * (1 - tox_lower) / (tox_lower * (1 - phi)))
  lambda_2 <- log((1 - phi) / (1 - tox_upper)) /
    log(tox_upper * (1 - phi) / (phi * (1 - tox_upper)))
  eta_1 <- log((1 - eff_lower) / (1 - delta)) /
    log(delta * (1 - eff_lower) / (eff_lower * (1 - delta)))
  c(lambda_1 = lambda_1, lambda_2 = lambda_2, eta_1 = eta_1)
}

boin_et_obd_methods <- c("max_efficacy", "utility_weighted", "utility_truncated_linear",
                         "utility_scoring")

# The trial stops as soon as any dose has n_stop patients: at most one cohort would make it a
# trial of one cohort.
check_n_stop_beyond_cohort <- function(n_stop, cohort_size) {
  if (n_stop <= cohort_size) {
    dw_abort(sprintf(paste0("`n_stop` must be larger than `cohort_size` (%d): the trial stops as ",
                            "soon as a dose has `n_stop` patients, so it would end after its ",
                            "first cohort; not %d."), cohort_size, n_stop))
  }
}

# Largest count per dose the tables must cover; larger designs would need a decision table of
# (n + 1)^3 entries.
boin_et_table_limit <- 200L

# Decision code (0 escalate, 1 stay, 2 de-escalate, 3 compare with the neighbours) for estimates
# p_tox, p_eff; vectorised.
boin_et_decide <- function(p_tox, p_eff, lambda_1, lambda_2, eta_1) {
  ifelse(p_tox <= lambda_1 & p_eff <= eta_1, 0L,
         ifelse(p_tox < lambda_2, ifelse(p_eff > eta_1, 1L, 3L), 2L))
}

# Acceptability of toxicity (x toxicities among n patients) and of efficacy (x responses); both
# vectorised over (n, x). A dose is judged only once n_elim_min patients have been treated.
boin_et_tox_ok <- function(design, n, x) {
  n < design$n_elim_min |
    !(1 - stats::pbeta(design$target_tox, x + 1, n - x + 1) > design$cutoff_tox)
}
boin_et_eff_ok <- function(design, n, x) {
  n < design$n_elim_min |
    !(stats::pbeta(design$eff_lower, x + 1, n - x + 1) > design$cutoff_eff)
}

# Acceptability of toxicity and efficacy for every count 0..n_max, as the engine reads them:
# entry n * (n_max + 1) + x, x fastest.
boin_et_acceptability <- function(design, n_max) {
  t <- n_max + 1L
  x <- rep(0:n_max, times = t)
  n <- rep(0:n_max, each = t)
  real <- x <= n
  tox_ok <- rep(1L, t * t)
  eff_ok <- rep(1L, t * t)
  tox_ok[real] <- as.integer(boin_et_tox_ok(design, n[real], x[real]))
  eff_ok[real] <- as.integer(boin_et_eff_ok(design, n[real], x[real]))
  list(table_n_max = as.integer(n_max), tox_ok = tox_ok, eff_ok = eff_ok)
}

# The engine's tables for counts 0..n_max (stride n_max + 1; see boin_et_design()).
boin_et_tables <- function(design, n_max) {
  t <- n_max + 1L
  acc <- boin_et_acceptability(design, n_max)
  # Decisions: entry ((n - 1) * t + x_tox) * t + x_eff, x_eff fastest, n from 1 to t (the
  # last layer, n = n_max + 1, is never reached but keeps the table at t^3 entries).
  xe <- rep(0:n_max, times = t * t)
  xt <- rep(rep(0:n_max, each = t), times = t)
  nn <- rep(seq_len(t), each = t * t)
  decision <- rep(1L, t * t * t)
  ok <- xt <= nn & xe <= nn
  decision[ok] <- boin_et_decide(xt[ok] / nn[ok], xe[ok] / nn[ok], design$lambda_1,
                                 design$lambda_2, design$eta_1)
  list(table_n_max = as.integer(n_max), decision = as.integer(decision), tox_ok = acc$tox_ok,
       eff_ok = acc$eff_ok)
}

#' BOIN-ET design for a phase I/II trial
#'
#' Sets up a BOIN-ET design, which finds the optimal biological dose (OBD)
#' from binary toxicity and efficacy outcomes, and computes the tables it runs
#' on. With \eqn{n} patients treated at the current dose, \eqn{x_T} of them
#' with a toxicity and \eqn{x_E} with a response, the estimates are
#' \eqn{\hat p_T = x_T/n} and \eqn{\hat p_E = x_E/n}, and with the boundaries
#' \eqn{\lambda_1, \lambda_2, \eta_1} of [boin_et_boundaries()]:
#' * escalate if \eqn{\hat p_T \le \lambda_1} and \eqn{\hat p_E \le \eta_1};
#' * stay if \eqn{\hat p_T < \lambda_2} and \eqn{\hat p_E > \eta_1};
#' * de-escalate if \eqn{\hat p_T \ge \lambda_2};
#' * otherwise (\eqn{\lambda_1 < \hat p_T < \lambda_2}, \eqn{\hat p_E \le
#'   \eta_1}) go to the dose among the current one and its neighbours with the
#'   highest observed response rate \eqn{x_E/n}; if the next higher dose is
#'   untried, escalate to it; equal rates are broken at random.
#'
#' Admissible doses. With a Beta(1, 1) prior, once a dose has treated at least
#' `n_elim_min` patients it is
#' * too toxic if \eqn{P(p_T > \phi \mid x_T, n) = 1 - F_{Beta(x_T+1,
#'   n-x_T+1)}(\phi) >} `cutoff_tox`; the dose and, unless
#'   `relaxed_elimination`, every higher dose are removed;
#' * futile if \eqn{P(p_E < \delta_1 \mid x_E, n) = F_{Beta(x_E+1,
#'   n-x_E+1)}(\delta_1) >} `cutoff_eff`; only that dose is removed.
#'
#' Admissibility is re-evaluated after every cohort. A move onto a removed dose
#' goes to the nearest admissible dose in the same direction (upwards: else
#' stay; downwards: else stop). The trial stops early when no dose is
#' admissible, when a de-escalation finds no admissible dose, when escalation
#' past the highest dose is proposed and the highest dose is not admissible
#' (with `relaxed_elimination` the trial stays there), or as soon as any dose
#' has treated `n_stop` patients.
#'
#' The engine takes these rules as lookup tables over every count a dose can
#' reach, \eqn{\min(}`n_cohorts * cohort_size`\eqn{, }`n_stop - 1 +
#' cohort_size`\eqn{)}: decision codes by \eqn{(n, x_T, x_E)} and
#' acceptability of toxicity and efficacy by \eqn{(n, x)}.
#'
#' OBD selection (see [select_obd.boin_et_design()]) is made among the tried
#' admissible doses, with toxicity estimated by isotonic regression (equal
#' weights) of \eqn{x_T/n} and efficacy by the observed rate \eqn{x_E/n}.
#' Estimates are compared after rounding to ten decimals and ties go to the
#' lower dose. `obd_method`:
#' * `"max_efficacy"`: the dose with the highest efficacy among the doses up to
#'   the estimated MTD (the highest dose of the isotonic block whose toxicity
#'   estimate is closest to `target_tox`);
#' * `"utility_weighted"`: maximise \eqn{u = p_E - w_1 p_T - w_2 p_T
#'   I(p_T > } `tox_penalty_threshold`\eqn{)};
#' * `"utility_truncated_linear"`: maximise \eqn{u = f(p_E) g(p_T)} with
#'   \eqn{f} rising linearly from 0 at `eff_low` to 1 at `eff_high` and
#'   \eqn{g} falling linearly from 1 at `tox_low` to 0 at `tox_high`;
#' * `"utility_scoring"`: maximise the expected score \eqn{u = s_{00}(1-p_E)
#'   (1-p_T) + s_{11} p_E p_T + 100 p_E (1-p_T)}, where a response without
#'   toxicity scores 100, a toxicity without response 0, \eqn{s_{00}} is
#'   `score_no_eff_no_tox` and \eqn{s_{11}} is `score_eff_tox`.
#'
#' **Sources of the OBD settings.** The four selection methods are those of
#' the BOIN-ET family of designs (Takeda, Taguri and Morita 2018; Takeda,
#' Morita and Taguri 2020). The default weights of `"utility_weighted"`,
#' \eqn{w_1 = 0.33} and \eqn{w_2 = 1.09} with the penalty above the target
#' toxicity, are the weighted utility of Zhou, Lee and Yuan (2019); the
#' scores of `"utility_scoring"` (40 for neither outcome, 60 for both, 100 and
#' 0 for a response only and a toxicity only) are the scores BOIN12 uses by
#' default (Lin et al. 2020). The thresholds of
#' `"utility_truncated_linear"` (toxicity from \eqn{\phi_1} to
#' \eqn{\phi_2}, efficacy from \eqn{\delta_1} to \eqn{\delta}) are the
#' package's choice. The elimination cut-offs `cutoff_tox = 0.95` and
#' `cutoff_eff = 0.90` are the package's choice (BOIN's elimination cut-off
#' and BOIN12's futility cut-off).
#'
#' @inheritParams boin_et_boundaries
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param n_stop The trial stops once any dose has treated this many patients
#'   (the default 100 effectively switches the rule off).
#' @param cutoff_tox Posterior probability cut-off for toxicity elimination.
#' @param cutoff_eff Posterior probability cut-off for futility elimination.
#' @param n_elim_min Least number of patients at a dose before it can be
#'   eliminated.
#' @param relaxed_elimination If `TRUE`, a dose that is too toxic removes only
#'   itself, not the doses above it.
#' @param obd_method OBD selection method: one of `"max_efficacy"`,
#'   `"utility_weighted"`, `"utility_truncated_linear"`, `"utility_scoring"`.
#' @param tox_penalty_threshold,w1,w2 Settings of `"utility_weighted"`.
#' @param tox_low,tox_high,eff_low,eff_high Settings of
#'   `"utility_truncated_linear"`; default \eqn{\phi_1}, \eqn{\phi_2},
#'   \eqn{\delta_1} and \eqn{\delta}.
#' @param score_no_eff_no_tox,score_eff_tox Scores (out of 100) of
#'   `"utility_scoring"` for an outcome without response and toxicity and for
#'   one with both.
#' @return An object of class `c("boin_et_design", "dw_design")`.
#' @references Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal
#'   interval design for dose finding based on both efficacy and toxicity
#'   outcomes. *Pharmaceutical Statistics*, 17(4), 383-395.
#'   \doi{10.1002/pst.1864}
#'
#'   Takeda K, Morita S, Taguri M (2020). TITE-BOIN-ET: Time-to-event
#'   Bayesian optimal interval design to accelerate dose-finding based on
#'   both efficacy and toxicity outcomes. *Pharmaceutical Statistics*, 19(3),
#'   335-349.
#'
#'   Zhou Y, Lee JJ, Yuan Y (2019). A utility-based Bayesian optimal interval
#'   (U-BOIN) phase I/II design to identify the optimal biological dose for
#'   targeted and immune therapies. *Statistics in Medicine*, 38(28),
#'   5299-5316.
#'
#'   Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian optimal
#'   interval phase I/II trial design for utility-based dose finding in
#'   immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#' @examples
#' d <- boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3)
#' d
#' @export
boin_et_design <- function(target_tox, target_eff, n_cohorts, cohort_size = 3, start_dose = 1,
                           n_stop = 100, tox_lower = 0.15 * target_tox,
                           tox_upper = 1.4 * target_tox, eff_lower = 0.6 * target_eff,
                           cutoff_tox = 0.95, cutoff_eff = 0.90, n_elim_min = 3,
                           relaxed_elimination = FALSE, obd_method = "max_efficacy",
                           tox_penalty_threshold = target_tox, w1 = 0.33, w2 = 1.09,
                           tox_low = tox_lower, tox_high = tox_upper, eff_low = eff_lower,
                           eff_high = target_eff, score_no_eff_no_tox = 40,
                           score_eff_tox = 60) {
  check_prob(target_tox, "target_tox")
  check_prob(target_eff, "target_eff")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_stop <- check_count(n_stop, "n_stop", 1)
  check_n_stop_beyond_cohort(n_stop, cohort_size)
  if (missing(tox_upper)) check_default_upper_rate(target_tox, "target_tox", "tox_upper")
  b <- boin_et_boundaries(target_tox, target_eff, tox_lower, tox_upper, eff_lower)
  check_prob(cutoff_tox, "cutoff_tox")
  check_prob(cutoff_eff, "cutoff_eff")
  n_elim_min <- check_count(n_elim_min, "n_elim_min", 1)
  check_flag(relaxed_elimination, "relaxed_elimination")
  if (!(is.character(obd_method) && length(obd_method) == 1L && !is.na(obd_method) &&
        obd_method %in% boin_et_obd_methods)) {
    dw_fail("obd_method", paste0("one of ", paste0("\"", boin_et_obd_methods, "\"",
                                                    collapse = ", ")), obd_method)
  }
  boin_et_check_obd_settings(tox_penalty_threshold, w1, w2, tox_low, tox_high, eff_low,
                             eff_high, score_no_eff_no_tox, score_eff_tox,
                             tox_high_default = missing(tox_high),
                             eff_high_default = missing(eff_high))

  n_total <- n_cohorts * cohort_size
  # In double precision: n_stop may be as large as the largest integer.
  n_max <- as.integer(min(n_total, as.numeric(n_stop) - 1 + cohort_size))
  if (n_max > boin_et_table_limit) {
    dw_abort(sprintf(paste0("A dose can reach %d patients with these `n_cohorts`, `cohort_size` ",
                            "and `n_stop`; at most %d are supported (lower `n_stop`)."),
                     n_max, boin_et_table_limit))
  }
  design <- structure(
    list(name = "BOIN-ET", target_tox = target_tox, target_eff = target_eff,
         n_cohorts = n_cohorts, cohort_size = cohort_size, start_dose = start_dose,
         n_stop = n_stop, tox_lower = tox_lower, tox_upper = tox_upper, eff_lower = eff_lower,
         lambda_1 = b[["lambda_1"]], lambda_2 = b[["lambda_2"]], eta_1 = b[["eta_1"]],
         cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff, n_elim_min = n_elim_min,
         relaxed_elimination = relaxed_elimination, obd_method = obd_method,
         tox_penalty_threshold = tox_penalty_threshold, w1 = w1, w2 = w2, tox_low = tox_low,
         tox_high = tox_high, eff_low = eff_low, eff_high = eff_high,
         score_no_eff_no_tox = score_no_eff_no_tox, score_eff_tox = score_eff_tox),
    class = c("boin_et_design", "dw_design"))
  n_chk <- seq(n_elim_min, max(n_max, n_elim_min))
  if (!all(boin_et_tox_ok(design, n_chk, 0L))) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a dose without toxicities ",
                            "is never eliminated; %s with target_tox %s is not."),
                     format(cutoff_tox), format(target_tox)))
  }
  if (!all(boin_et_eff_ok(design, n_chk, n_chk))) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be high enough that a dose where every patient ",
                            "responded is never futile; %s with eff_lower %s is not."),
                     format(cutoff_eff), format(eff_lower)))
  }
  design$tables <- boin_et_tables(design, n_max)
  dw_seal(design)
}

# Count boundaries of a design by number of patients, read from its tables: the form a protocol
# shows them in.
boin_et_decision_matrix <- function(design, n_show) {
  tab <- design$tables
  t <- tab$table_n_max + 1L
  rows <- vapply(n_show, function(n) {
    x <- 0:n
    dec0 <- tab$decision[((n - 1L) * t + x) * t + 0L + 1L]   # toxicity decisions, no response
    dec_e <- tab$decision[((n - 1L) * t + 0L) * t + x + 1L]  # efficacy decisions, no toxicity
    tox_bad <- tab$tox_ok[n * t + x + 1L] != 1L
    eff_bad <- tab$eff_ok[n * t + x + 1L] != 1L
    first <- function(v) if (any(v)) x[which(v)[1]] else NA_integer_
    last <- function(v) if (any(v)) x[max(which(v))] else NA_integer_
    c(last(dec0 == 0L), last(dec_e == 0L), first(dec0 == 2L), first(tox_bad), last(eff_bad))
  }, integer(5))
  # In the order of the rules: escalation (both of its conditions), de-escalation, elimination.
  dimnames(rows) <- list(c("Escalate if # of toxicities <=",
                           "  (escalate only if # of responses <=)",
                           "De-escalate if # of toxicities >=",
                           "Eliminate (too toxic) if # of toxicities >=",
                           "Eliminate (futile) if # of responses <="), n_show)
  rows
}

#' @export
print.boin_et_design <- function(x, ...) {
  cat("BOIN-ET design for a phase I/II trial (toxicity and efficacy)\n")
  cat(sprintf("  Target toxicity rate %s (lower limit %s, upper limit %s)\n",
              format(x$target_tox), format(signif(x$tox_lower, 4)),
              format(signif(x$tox_upper, 4))))
  cat(sprintf("  Target efficacy rate %s (lower limit %s)\n", format(x$target_eff),
              format(signif(x$eff_lower, 4))))
  cat(sprintf("  Escalate if toxicity rate <= lambda_1 = %.4f and efficacy rate <= eta_1 = %.4f\n",
              x$lambda_1, x$eta_1))
  cat(sprintf("  Stay if toxicity rate < lambda_2 = %.4f and efficacy rate > eta_1\n",
              x$lambda_2))
  cat(sprintf("  De-escalate if toxicity rate >= lambda_2 = %.4f\n", x$lambda_2))
  cat("  Otherwise go to the neighbouring dose with the highest efficacy rate\n")
  cat(sprintf("  Eliminate a dose%s if P(toxicity > %s | data) > %s (from %d patients)\n",
              if (x$relaxed_elimination) "" else " and higher doses", format(x$target_tox),
              format(x$cutoff_tox), x$n_elim_min))
  cat(sprintf("  Eliminate a dose as futile if P(efficacy < %s | data) > %s (from %d patients)\n",
              format(signif(x$eff_lower, 4)), format(x$cutoff_eff), x$n_elim_min))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d%s\n", x$n_cohorts, x$cohort_size,
              x$start_dose, if (dw_rule_reachable(x, x$n_stop))
                sprintf("; stop once a dose has %d patients", x$n_stop) else ""))
  cat(sprintf("  OBD selection: %s\n", switch(
    x$obd_method,
    max_efficacy = "highest efficacy up to the estimated MTD",
    utility_weighted = sprintf("weighted utility (w1 = %s, w2 = %s above %s)", format(x$w1),
                               format(x$w2), format(x$tox_penalty_threshold)),
    utility_truncated_linear = sprintf(
      "truncated-linear utility (toxicity %s to %s, efficacy %s to %s)",
      format(signif(x$tox_low, 4)), format(signif(x$tox_high, 4)),
      format(signif(x$eff_low, 4)), format(signif(x$eff_high, 4))),
    utility_scoring = sprintf("scoring utility (no response no toxicity %s, both %s)",
                              format(x$score_no_eff_no_tox), format(x$score_eff_tox)))))
  n_max <- x$tables$table_n_max
  n_show <- unique(pmin(seq_len(ceiling(n_max / x$cohort_size)) * x$cohort_size, n_max))
  cat("\nDecision table by number of patients treated at the current dose\n")
  cat("(NA: not possible with that many patients)\n")
  print(boin_et_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

boin_et_stop_labels <- c(
  "0" = "no admissible dose",
  "1" = "no admissible dose at or below the proposed dose",
  "2" = "n_stop patients reached at a dose",
  "3" = "all cohorts treated",
  "4" = "escalation past an inadmissible highest dose"
)

boin_et_reason_labels <- c(
  "1" = "trial stopped early (no admissible dose)",
  "2" = "no dose both tried and admissible"
)

# Observed response rates per trial and dose (0 where nobody was treated): the efficacy estimate
# of the OBD selection.
boin_et_eff_estimate <- function(n_pts, n_resp) {
  # A dose without patients has no responses: 0 / 0, estimated as 0.
  e <- n_resp / n_pts
  e[is.nan(e)] <- 0
  e
}

# Settings of the native OBD selection.
boin_et_obd_args <- function(design) {
  list(method = match(design$obd_method, boin_et_obd_methods) - 1L, target = design$target_tox,
       tox_penalty_threshold = design$tox_penalty_threshold, w1 = design$w1, w2 = design$w2,
       tox_low = design$tox_low, tox_high = design$tox_high, eff_low = design$eff_low,
       eff_high = design$eff_high, score_no_eff_no_tox = design$score_no_eff_no_tox,
       score_eff_tox = design$score_eff_tox,
       relaxed_elimination = as.integer(design$relaxed_elimination))
}

boin_et_select_native <- function(design, tables, n_pts, n_tox, n_resp, early_stop) {
  a <- boin_et_obd_args(design)
  boin_et_select_obd_cpp(n_pts, n_tox, n_resp, boin_et_eff_estimate(n_pts, n_resp), early_stop,
                         tables$tox_ok, tables$eff_ok, tables$table_n_max, a$method, a$target,
                         a$tox_penalty_threshold, a$w1, a$w2, a$tox_low, a$tox_high,
                         a$eff_low, a$eff_high, a$score_no_eff_no_tox, a$score_eff_tox,
                         a$relaxed_elimination)
}

# A chunk's trials with their OBD (NA for none) and the reason code of the selection added.
et_add_selection <- function(trials, sel) {
  obd <- sel$obd
  obd[which(obd <= 0L)] <- NA_integer_
  trials$obd <- obd
  trials$reason <- sel$reason
  trials
}

#' Operating characteristics of a BOIN-ET design
#'
#' Simulates `n_sims` trials of the design under true toxicity and efficacy
#' probabilities and selects each trial's OBD (see [boin_et_design()]).
#' Trials that stopped because no dose was admissible (stop codes 0 and 1)
#' select no OBD; every other trial selects from its data.
#'
#' Two outcome models. Correlated (give `true_eff`): each patient's toxicity
#' and response come from two latent standard normal variables with
#' correlation `rho` (a Gaussian copula), with marginal probabilities
#' `true_tox` and `true_eff`. Conditional (give `true_eff_tox` and
#' `true_eff_no_tox`): toxicity with probability `true_tox`, then response
#' with probability `true_eff_tox` after a toxicity and `true_eff_no_tox`
#' without; the marginal efficacy shown is
#' `true_tox * true_eff_tox + (1 - true_tox) * true_eff_no_tox`.
#'
#' @param design A `boin_et_design`.
#' @param true_tox True toxicity probability of each dose, lowest first.
#' @param true_eff True efficacy probability of each dose (correlated model).
#' @param rho Correlation of the correlated model, in \[-1, 1\].
#' @param true_eff_tox,true_eff_no_tox True efficacy probability of each dose
#'   given a toxicity and given none (conditional model).
#' @inheritParams simulate_oc.boin_design
#' @return A [dw_oc] object (class `boin_et_oc`). With `keep_trials = TRUE`
#'   its `trials` element holds the per-trial counts (`n_pts`, `n_tox`,
#'   `n_resp`), `cohorts_used`, `stop_code`, `obd` and `reason`.
#' @references Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal
#'   interval design for dose finding based on both efficacy and toxicity
#'   outcomes. *Pharmaceutical Statistics*, 17(4), 383-395.
#'   \doi{10.1002/pst.1864}
#' @examples
#' d <- boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.3, 0.5),
#'                   true_eff = c(0.1, 0.3, 0.6, 0.6, 0.6), n_sims = 500, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.boin_et_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                       true_eff_tox = NULL, true_eff_no_tox = NULL,
                                       n_sims = 10000, seed = NULL, progress = interactive(),
                                       keep_trials = FALSE, ...) {
  check_dots(...)
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  conditional <- !is.null(true_eff_tox) || !is.null(true_eff_no_tox)
  if (conditional) {
    if (!is.null(true_eff)) {
      dw_abort(paste0("Give either `true_eff` (correlated model) or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model), not both."))
    }
    true_eff_tox <- check_prob_vector(true_eff_tox, "true_eff_tox", J)
    true_eff_no_tox <- check_prob_vector(true_eff_no_tox, "true_eff_no_tox", J)
    check_number(rho, "rho", -1, 1)
    if (rho != 0) {
      dw_abort(sprintf("`rho` applies only to the correlated model (`true_eff`), not %s.",
                       format(rho)))
    }
    marginal_eff <- true_tox * true_eff_tox + (1 - true_tox) * true_eff_no_tox
  } else {
    if (is.null(true_eff)) {
      dw_abort(paste0("`true_eff` must be given (correlated model), or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model)."))
    }
    true_eff <- check_prob_vector(true_eff, "true_eff", J)
    check_number(rho, "rho", -1, 1)
    marginal_eff <- true_eff
  }
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`true_tox`")
  tab <- design$tables
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  model <- if (conditional) 1L else 0L
  eff <- if (conditional) marginal_eff else true_eff
  eff_tox <- if (conditional) true_eff_tox else numeric(0)
  eff_no_tox <- if (conditional) true_eff_no_tox else numeric(0)
  relaxed <- as.integer(design$relaxed_elimination)
  truth <- list(`True toxicity` = true_tox, `True efficacy` = marginal_eff)
  plan <- oc_plan(
    design, "BOIN-ET", truth = truth,
    run = function(n, seed) {
      trials <- boin_et_simulate_cpp(n, true_tox, eff, eff_no_tox, eff_tox, model,
                                     as.numeric(rho), cohorts, design$start_dose, design$n_stop,
                                     tab$decision, tab$tox_ok, tab$eff_ok, tab$table_n_max,
                                     relaxed)
      et_add_selection(trials, boin_et_select_native(design, tab, trials$n_pts, trials$n_tox,
                                                     trials$n_resp,
                                                     trials$stop_code %in% c(0L, 1L)))
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, Toxicities = trials$n_tox,
                           Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients", Toxicities = "Toxicities",
                          Responses = "Responses"))
    },
    no_select_labels = boin_et_reason_labels, stop_labels = boin_et_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 2L), design$n_stop),
    selection_name = "OBD",
    extra = list(outcome_model = if (conditional) "conditional" else "correlated", rho = rho),
    class = "boin_et_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Admissible doses of one trial (standard or relaxed elimination).
boin_et_admissible <- function(tox_ok, eff_ok, relaxed) {
  adm <- logical(length(tox_ok))
  carry <- FALSE
  for (d in seq_along(tox_ok)) {
    if (!tox_ok[d]) {
      adm[d] <- FALSE
      if (!relaxed) carry <- TRUE
    } else {
      adm[d] <- !carry && eff_ok[d]
    }
  }
  adm
}

#' Select the OBD of a BOIN-ET trial
#'
#' Applies the design's elimination rules to the trial's counts and selects
#' the optimal biological dose among the tried admissible doses by the
#' design's `obd_method` (see [boin_et_design()]): toxicity is estimated by
#' isotonic regression with equal weights of the observed rates
#' \eqn{x_T/n} over the tried doses, efficacy by the observed response rate
#' \eqn{x_E/n}. A trial that tried a single admissible dose selects it.
#'
#' @param design A `boin_et_design`.
#' @param n_pts Patients treated at each dose.
#' @param n_tox Toxicities observed at each dose.
#' @param n_resp Responses observed at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("boin_et_obd", "dw_obd")` with the selected dose (`obd`,
#'   `NA` if none), the reason, and a per-dose table of counts, estimates and
#'   admissibility.
#' @references Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal
#'   interval design for dose finding based on both efficacy and toxicity
#'   outcomes. *Pharmaceutical Statistics*, 17(4), 383-395.
#'   \doi{10.1002/pst.1864}
#' @examples
#' d <- boin_et_design(target_tox = 0.3, target_eff = 0.6, n_cohorts = 10, cohort_size = 3)
#' select_obd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 2, 4), n_resp = c(0, 2, 7, 6))
#' @export
select_obd.boin_et_design <- function(design, n_pts, n_tox, n_resp, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  resp <- check_trial_counts(n_pts, n_resp, names = c("n_pts", "n_resp"))
  n <- cnt$n
  y <- cnt$y
  r <- resp$y
  J <- length(n)
  if (max(n) > 2000L) {
    dw_fail("n_pts", "at most 2000 at every dose", max(n))
  }
  # Acceptability tables that cover this trial's counts: the design's rule at every cell read.
  n_max <- max(design$tables$table_n_max, n)
  t <- n_max + 1L
  tox_ok_d <- boin_et_tox_ok(design, n, y)
  eff_ok_d <- boin_et_eff_ok(design, n, r)
  tables <- list(table_n_max = n_max, tox_ok = rep(1L, t * t), eff_ok = rep(1L, t * t))
  tables$tox_ok[n * t + y + 1L] <- as.integer(tox_ok_d)
  tables$eff_ok[n * t + r + 1L] <- as.integer(eff_ok_d)
  sel <- boin_et_select_native(design, tables, matrix(n, nrow = 1L), matrix(y, nrow = 1L),
                               matrix(r, nrow = 1L), FALSE)
  tried <- n > 0
  tox_est <- rep(NA_real_, J)
  if (any(tried)) tox_est[tried] <- dw_pava(y[tried] / n[tried])
  table <- data.frame(dose = seq_len(J), n_pts = n, n_tox = y, n_resp = r,
                      tox_observed = ifelse(tried, y / pmax(n, 1), NA_real_),
                      tox_estimate = tox_est,
                      eff_estimate = ifelse(tried, r / pmax(n, 1), NA_real_),
                      tox_ok = tox_ok_d, eff_ok = eff_ok_d,
                      admissible = boin_et_admissible(tox_ok_d, eff_ok_d,
                                                      design$relaxed_elimination))
  reason <- c("an OBD was selected", boin_et_reason_labels)[sel$reason + 1L]
  structure(list(obd = if (sel$obd > 0L) sel$obd else NA_integer_, reason_code = sel$reason,
                 reason = unname(reason), obd_method = design$obd_method, table = table,
                 design_name = "BOIN-ET"),
            class = c("boin_et_obd", "dw_obd"))
}

#' @export
print.boin_et_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBD selection (%s)\n", x$design_name, gsub("_", " ", x$obd_method)))
  if (is.na(x$obd)) {
    cat(sprintf("No OBD selected: %s.\n\n", x$reason))
  } else {
    cat(sprintf("Selected OBD: dose %d\n\n", x$obd))
  }
  dw_print_table(x$table, digits)
  invisible(x)
}

# The OBD selection's settings shared by BOIN-ET and gBOIN-ET: the penalty threshold, the weights,
# the utility's limits and scores. `tox_high` and `eff_high` default to `tox_upper` and
# `target_eff`; a default below the limit it must exceed is reported as such.
boin_et_check_obd_settings <- function(tox_penalty_threshold, w1, w2, tox_low, tox_high,
                                       eff_low, eff_high, score_no_eff_no_tox, score_eff_tox,
                                       tox_high_default, eff_high_default) {
  check_prob(tox_penalty_threshold, "tox_penalty_threshold")
  check_number(w1, "w1", 0)
  check_number(w2, "w2", 0)
  check_number(tox_low, "tox_low", 0, 1)
  if (tox_high_default && is_single_number(tox_low) && !(tox_high > tox_low)) {
    dw_abort(sprintf(paste0("`tox_low` must be below `tox_high`, which defaults to `tox_upper` ",
                            "(%s), not %s; give `tox_high` too."), format(signif(tox_high, 4)),
                     format(tox_low)))
  }
  check_number(tox_high, "tox_high", tox_low, 1, open = c(TRUE, FALSE))
  check_number(eff_low, "eff_low", 0, 1)
  if (eff_high_default && is_single_number(eff_low) && !(eff_high > eff_low)) {
    dw_abort(sprintf(paste0("`eff_low` must be below `eff_high`, which defaults to `target_eff` ",
                            "(%s), not %s; give `eff_high` too."), format(eff_high),
                     format(eff_low)))
  }
  check_number(eff_high, "eff_high", eff_low, 1, open = c(TRUE, FALSE))
  check_number(score_no_eff_no_tox, "score_no_eff_no_tox", 0, 100)
  check_number(score_eff_tox, "score_eff_tox", 0, 100)
  invisible(NULL)
}
