# gBOIN-ET: graded toxicity and efficacy with scores. Design, boundary tables on quasi-events,
# simulation of operating characteristics, OBD selection and the next dose for one trial.

gboin_et_eff_models <- c("observed", "fractional_polynomial")

# Largest number of patients a dose may reach in a design (the tables hold one row per count).
gboin_et_table_limit <- 5000L

# Category scores of one outcome, from category 0 (no event) upwards.
gboin_et_check_scores <- function(x, name, outcome) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) >= 2L && !anyNA(x) && all(is.finite(x)) &&
    all(x >= 0) && max(x) > 0
  if (!ok) {
    dw_fail(name, paste0("a numeric vector of at least 2 non-negative scores (one per ", outcome,
                         " category, from category 0) with a positive largest score"), x)
  }
  stats::setNames(as.numeric(x), names(x))
}

# Labels of the categories: the names of the scores when all are given, else "<prefix> 0", ...
gboin_et_labels <- function(x, prefix) {
  nm <- names(x)
  if (!is.null(nm) && !anyNA(nm) && all(nzchar(nm)) && !anyDuplicated(nm)) return(nm)
  paste(prefix, seq_along(x) - 1L)
}

# For each n, the quasi-event count where a test that is decreasing in x changes: the root of
# f(x, n) = 0 in [0, n] by bisection over all n at once. f(0, n) >= 0 > f(n, n) is assumed; other
# rows are NA.
gboin_et_bisect <- function(f, n) {
  lo <- rep(0, length(n))
  hi <- as.numeric(n)
  for (i in 1:60) {
    mid <- (lo + hi) / 2
    up <- f(mid, n) >= 0
    lo[up] <- mid[up]
    hi[!up] <- mid[!up]
  }
  (lo + hi) / 2
}

# Boundaries on the quasi-event scale by number of patients n = 1..n_max, which tell the action
# for every reachable quasi-event count x:
# - toxicity: escalate if x <= n lambda_1 (and efficacy x <= n eta_1), de-escalate if x >=
#   n lambda_2; the dose is too toxic when x > tox_eliminate (NA: never with n patients);
# - efficacy: stay rather than escalate if x > n eta_1; the dose is futile when x < eff_futile
#   (NA: never).
gboin_et_tables <- function(design, n_max) {
  rules <- gboin_et_rules(design)
  n <- seq_len(n_max)
  g_tox <- function(x, n) {
    stats::pbeta(rules$tox_elim_rate, 1 + x, 1 + n - x) - (1 - rules$cutoff_eli)
  }
  g_eff <- function(x, n) {
    rules$cutoff_futility - stats::pbeta(rules$eff_lower_limit, 1 + x, 1 + n - x)
  }
  elim <- rep(NA_real_, n_max)
  some <- !gboin_et_tox_ok(rules, n, n)
  if (any(some)) elim[some] <- gboin_et_bisect(g_tox, n[some])
  futile <- rep(NA_real_, n_max)
  some <- !gboin_et_eff_ok(rules, n, 0)
  if (any(some)) futile[some] <- gboin_et_bisect(function(x, n) -g_eff(x, n), n[some])
  data.frame(n = n, tox_escalate = n * design$lambda_1, tox_deescalate = n * design$lambda_2,
             eff_stay = n * design$eta_1, tox_eliminate = elim, eff_futile = futile)
}

#' gBOIN-ET design for graded toxicity and efficacy
#'
#' Sets up a gBOIN-ET design (Takeda, Yamaguchi, Taguri and Morita 2023): the
#' BOIN-ET design for the optimal biological dose (OBD) with toxicity and
#' efficacy observed as ordered categories (for example toxicity grades, or
#' progressive disease, stable disease, partial and complete response), each
#' category carrying a score.
#'
#' **Scores and normalization.** Toxicity category \eqn{k = 0, \dots, G_T-1}
#' (0 = no toxicity) has the score \eqn{w_k} (`tox_scores`); a patient in it
#' contributes the normalized score \eqn{w_k / \max_j w_j \in [0, 1]}. The
#' same holds for efficacy with `eff_scores`. The normalized scores are
#' quasi-Bernoulli outcomes: their sum over the \eqn{n} patients of a dose is
#' the dose's quasi-event count \eqn{x_T} (toxicity) or \eqn{x_E} (efficacy),
#' and \eqn{x/n} its normalized equivalent score rate. With scores \eqn{(0,
#' 1)} the design is BOIN-ET with binary outcomes.
#'
#' **Targets** are on the normalized scale: for a target equivalent toxicity
#' score \eqn{\tau_T} on the score scale, `target_tox` \eqn{= \phi = \tau_T /
#' \max_j w_j}; `target_eff` \eqn{= \delta} likewise for efficacy.
#'
#' **Boundaries.** The quasi-binomial likelihood has the form of the binomial
#' one, so BOIN-ET's boundaries \eqn{\lambda_1, \lambda_2, \eta_1} (see
#' [boin_et_boundaries()]) apply to the normalized score rates. After each
#' cohort, with \eqn{\hat p_T = x_T/n} and \eqn{\hat p_E = x_E/n} at the
#' current dose:
#' * escalate if \eqn{\hat p_T \le \lambda_1} and \eqn{\hat p_E \le \eta_1};
#' * stay if \eqn{\hat p_T < \lambda_2} and \eqn{\hat p_E > \eta_1};
#' * de-escalate if \eqn{\hat p_T \ge \lambda_2};
#' * otherwise go to the dose among the current one and its neighbours with
#'   the highest normalized efficacy score rate; if the next higher dose is
#'   untried, escalate to it; equal rates are broken at random.
#'
#' **Admissible doses.** With a Beta(1, 1) prior the score rates have the
#' quasi-posteriors Beta\eqn{(1 + x, 1 + n - x)}. A dose is
#' * too toxic if \eqn{P(p_T > \phi \mid x_T, n) >} `cutoff_tox`; it and,
#'   unless `relaxed_elimination`, every higher dose are removed;
#' * futile if \eqn{P(p_E \le \delta_1 \mid x_E, n) >} `cutoff_eff`; only that
#'   dose is removed.
#'
#' Both tests are applied from the first patient on and re-evaluated after
#' every cohort. A move onto a removed dose goes to the nearest admissible dose
#' in the same direction (upwards: else stay; downwards: else stop). The trial
#' stops when no dose is admissible, when a de-escalation finds no admissible
#' dose, when escalation past the highest dose is proposed and the highest dose
#' is not admissible (with `relaxed_elimination` the trial stays there), or as
#' soon as any dose has treated `n_stop` patients.
#'
#' The design's `tables` give these rules on the quasi-event scale for every
#' number of patients a dose can reach, \eqn{n = 1, \dots, \min(}`n_cohorts *
#' cohort_size`\eqn{, }`n_stop - 1 + cohort_size`\eqn{)}: escalate if \eqn{x_T
#' \le n\lambda_1}, de-escalate if \eqn{x_T \ge n\lambda_2}, stay rather than
#' escalate if \eqn{x_E > n\eta_1}, too toxic if \eqn{x_T} exceeds
#' `tox_eliminate`, futile if \eqn{x_E} is below `eff_futile` (the roots of the
#' posterior tests). They cover every reachable quasi-event count;
#' [decision_table()] lists them, or each reachable count with its action.
#'
#' **OBD selection** (see [select_obd.gboin_et_design()]) is made among the
#' tried admissible doses with at least `min_n_obd` patients. Toxicity is
#' estimated by isotonic regression (equal weights) of \eqn{x_T/n} over the
#' tried doses; efficacy by the observed rates \eqn{x_E/n} (`eff_model =
#' "observed"`) or, with four or more tried doses, by the best fitting of the
#' 36 second-degree fractional polynomials in the dose level (powers -2, -1,
#' -0.5, 0 (log), 0.5, 1, 2, 3), fitted to \eqn{x_E/n} by least squares
#' weighted by \eqn{n} (`"fractional_polynomial"`). Estimates are compared to
#' ten decimals and ties go to the lower dose. The `obd_method`s and their
#' settings are those of BOIN-ET (see [boin_et_design()]):
#' `"max_efficacy"` (highest efficacy up to the estimated MTD, the top of the
#' isotonic block closest to `target_tox`), `"utility_weighted"`,
#' `"utility_truncated_linear"` and `"utility_scoring"`.
#'
#' **Defaults.** `tox_lower` \eqn{= 0.15\phi}, `tox_upper` \eqn{= 1.4\phi} and
#' `eff_lower` \eqn{= 0.6\delta} are BOIN-ET's limits (the values that reproduce
#' its published boundaries; see [boin_et_boundaries()]), whose boundaries
#' gBOIN-ET applies to the normalized scores. The cut-offs 0.95 and 0.90, `n_stop`, `obd_method`,
#' `eff_model`, `min_n_obd` and the utility settings are the package's
#' choices, equal to its BOIN-ET defaults ([boin_et_design()]); they are not
#' taken from the gBOIN-ET paper.
#'
#' @param target_tox Target normalized toxicity score rate \eqn{\phi},
#'   strictly between 0 and 1.
#' @param target_eff Target normalized efficacy score rate \eqn{\delta},
#'   strictly between 0 and 1.
#' @param tox_scores Score of each toxicity category, from category 0 (no
#'   toxicity) upwards: non-negative, with a positive largest score. Names, if
#'   given, label the categories.
#' @param eff_scores Score of each efficacy category, from category 0 (no
#'   response) upwards, likewise.
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param n_stop The trial stops once any dose has treated this many patients
#'   (the default 100 effectively switches the rule off).
#' @param tox_lower,tox_upper,eff_lower Lower and upper toxicity limits
#'   \eqn{\phi_1}, \eqn{\phi_2} and lower efficacy limit \eqn{\delta_1} of the
#'   boundaries, on the normalized scale; see [boin_et_boundaries()].
#' @param cutoff_tox Posterior probability cut-off for toxicity elimination.
#' @param cutoff_eff Posterior probability cut-off for futility elimination.
#' @param relaxed_elimination If `TRUE`, a dose that is too toxic removes only
#'   itself, not the doses above it.
#' @param obd_method OBD selection method: one of `"max_efficacy"`,
#'   `"utility_weighted"`, `"utility_truncated_linear"`, `"utility_scoring"`.
#' @param eff_model Efficacy estimate of the OBD selection: `"observed"` or
#'   `"fractional_polynomial"`.
#' @param min_n_obd Least number of patients a dose needs to be selected.
#' @param tox_penalty_threshold,w1,w2 Settings of `"utility_weighted"`.
#' @param tox_low,tox_high,eff_low,eff_high Settings of
#'   `"utility_truncated_linear"`; default \eqn{\phi_1}, \eqn{\phi_2},
#'   \eqn{\delta_1} and \eqn{\delta}.
#' @param score_no_eff_no_tox,score_eff_tox Scores (out of 100) of
#'   `"utility_scoring"`.
#' @return An object of class `c("gboin_et_design", "dw_design")`.
#' @references Takeda K, Yamaguchi Y, Taguri M, Morita S (2023). TITE-gBOIN-ET:
#'   time-to-event generalized Bayesian optimal interval design to accelerate
#'   dose-finding accounting for ordinal graded efficacy and toxicity
#'   outcomes. *Biometrical Journal*, 65(7), e2200265.
#'   \doi{10.1002/bimj.202200265}
#'
#'   Takeda K, Taguri M, Morita S (2018). BOIN-ET: Bayesian optimal interval
#'   design for dose finding based on both efficacy and toxicity outcomes.
#'   *Pharmaceutical Statistics*, 17(4), 383-395. \doi{10.1002/pst.1864}
#'
#'   Mu R, Yuan Y, Xu J, Mandrekar SJ, Yin J (2019). gBOIN: a unified
#'   model-assisted phase I trial design accounting for toxicity grades, and
#'   binary or continuous end points. *Journal of the Royal Statistical
#'   Society: Series C*, 68(2), 289-308. \doi{10.1111/rssc.12263}
#' @examples
#' # Toxicity grades 0-1, 2, 3, 4 and responses PD, SD, PR, CR.
#' d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                      tox_scores = c("G0-1" = 0, G2 = 0.5, G3 = 1, G4 = 1.5),
#'                      eff_scores = c(PD = 0, SD = 0.25, PR = 1, CR = 3),
#'                      n_cohorts = 10, cohort_size = 3)
#' d
#' @export
gboin_et_design <- function(target_tox, target_eff, tox_scores, eff_scores, n_cohorts,
                            cohort_size = 3, start_dose = 1, n_stop = 100,
                            tox_lower = 0.15 * target_tox, tox_upper = 1.4 * target_tox,
                            eff_lower = 0.6 * target_eff, cutoff_tox = 0.95, cutoff_eff = 0.90,
                            relaxed_elimination = FALSE, obd_method = "max_efficacy",
                            eff_model = "observed", min_n_obd = 0,
                            tox_penalty_threshold = target_tox, w1 = 0.33, w2 = 1.09,
                            tox_low = tox_lower, tox_high = tox_upper, eff_low = eff_lower,
                            eff_high = target_eff, score_no_eff_no_tox = 40,
                            score_eff_tox = 60) {
  check_prob(target_tox, "target_tox")
  check_prob(target_eff, "target_eff")
  tox_scores <- gboin_et_check_scores(tox_scores, "tox_scores", "toxicity")
  eff_scores <- gboin_et_check_scores(eff_scores, "eff_scores", "efficacy")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_stop <- check_count(n_stop, "n_stop", 1)
  check_n_stop_beyond_cohort(n_stop, cohort_size)
  if (missing(tox_upper)) check_default_upper_rate(target_tox, "target_tox", "tox_upper")
  b <- boin_et_boundaries(target_tox, target_eff, tox_lower, tox_upper, eff_lower)
  check_prob(cutoff_tox, "cutoff_tox")
  check_prob(cutoff_eff, "cutoff_eff")
  check_flag(relaxed_elimination, "relaxed_elimination")
  check_choice(obd_method, "obd_method", boin_et_obd_methods)
  check_choice(eff_model, "eff_model", gboin_et_eff_models)
  min_n_obd <- check_count(min_n_obd, "min_n_obd", 0)
  if (min_n_obd > n_cohorts * cohort_size) {
    dw_abort(sprintf(paste0("`min_n_obd` must be at most the design's sample size of %d patients ",
                            "(no dose could ever be selected), not %d."),
                     n_cohorts * cohort_size, min_n_obd))
  }
  boin_et_check_obd_settings(tox_penalty_threshold, w1, w2, tox_low, tox_high, eff_low,
                             eff_high, score_no_eff_no_tox, score_eff_tox,
                             tox_high_default = missing(tox_high),
                             eff_high_default = missing(eff_high))

  # In double precision: n_stop may be as large as the largest integer.
  n_max <- as.integer(min(n_cohorts * cohort_size, as.numeric(n_stop) - 1 + cohort_size))
  if (n_max > gboin_et_table_limit) {
    dw_abort(sprintf(paste0("A dose can reach %d patients with these `n_cohorts`, `cohort_size` ",
                            "and `n_stop`; at most %d are supported (lower `n_stop`)."),
                     n_max, gboin_et_table_limit))
  }
  design <- structure(
    list(name = "gBOIN-ET", target_tox = target_tox, target_eff = target_eff,
         tox_scores = stats::setNames(tox_scores, gboin_et_labels(tox_scores, "Grade")),
         eff_scores = stats::setNames(eff_scores, gboin_et_labels(eff_scores, "Category")),
         n_cohorts = n_cohorts, cohort_size = cohort_size, start_dose = start_dose,
         n_stop = n_stop, tox_lower = tox_lower, tox_upper = tox_upper, eff_lower = eff_lower,
         lambda_1 = b[["lambda_1"]], lambda_2 = b[["lambda_2"]], eta_1 = b[["eta_1"]],
         cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff,
         relaxed_elimination = relaxed_elimination, obd_method = obd_method,
         eff_model = eff_model, min_n_obd = min_n_obd,
         tox_penalty_threshold = tox_penalty_threshold, w1 = w1, w2 = w2, tox_low = tox_low,
         tox_high = tox_high, eff_low = eff_low, eff_high = eff_high,
         score_no_eff_no_tox = score_no_eff_no_tox, score_eff_tox = score_eff_tox),
    class = c("gboin_et_design", "dw_design"))
  # An untried dose, and a dose at the best end of either outcome, must stay admissible:
  # otherwise every trial would stop after its first cohort.
  rules <- gboin_et_rules(design)
  n_chk <- 0:n_max
  if (!all(gboin_et_tox_ok(rules, n_chk, 0))) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a dose without toxicity is ",
                            "never eliminated; %s with target_tox %s is not."),
                     format(cutoff_tox), format(target_tox)))
  }
  if (!all(gboin_et_eff_ok(rules, n_chk, n_chk))) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be high enough that a dose where every patient ",
                            "has the highest efficacy score is never futile; %s with ",
                            "eff_lower %s is not."), format(cutoff_eff), format(eff_lower)))
  }
  design$tables <- gboin_et_tables(design, n_max)
  dw_seal(design)
}

# Toxicity and efficacy categories with their scores, as the design prints them.
gboin_et_score_table <- function(scores) {
  m <- rbind(Score = format(unname(scores), digits = 4),
             Normalized = formatC(unname(scores) / max(scores), format = "f", digits = 3))
  colnames(m) <- names(scores)
  m
}

gboin_et_obd_text <- function(x) {
  switch(
    x$obd_method,
    max_efficacy = "highest efficacy up to the estimated MTD",
    utility_weighted = sprintf("weighted utility (w1 = %s, w2 = %s above %s)", format(x$w1),
                               format(x$w2), format(x$tox_penalty_threshold)),
    utility_truncated_linear = sprintf(
      "truncated-linear utility (toxicity %s to %s, efficacy %s to %s)",
      format(signif(x$tox_low, 4)), format(signif(x$tox_high, 4)),
      format(signif(x$eff_low, 4)), format(signif(x$eff_high, 4))),
    utility_scoring = sprintf("scoring utility (no response no toxicity %s, both %s)",
                              format(x$score_no_eff_no_tox), format(x$score_eff_tox)))
}

#' @export
print.gboin_et_design <- function(x, ...) {
  gboin_et_print_design(x, "gBOIN-ET design for a phase I/II trial (graded toxicity and efficacy)")
  invisible(x)
}

# The settings and decision table of a gBOIN-ET design under `title`; `more()`, when given,
# prints the settings a variant adds, before the table, whose heading is `table_title`.
gboin_et_print_design <- function(
    x, title, more = NULL, table_title = "by number of patients n treated at the current dose") {
  cat(title, "\n", sep = "")
  cat("Toxicity categories:\n")
  print(gboin_et_score_table(x$tox_scores), quote = FALSE, right = TRUE)
  cat("Efficacy categories:\n")
  print(gboin_et_score_table(x$eff_scores), quote = FALSE, right = TRUE)
  cat("Rates below are normalized score rates (quasi-events x over patients n).\n")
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
  cat(sprintf("  Eliminate a dose%s if P(toxicity rate > %s | data) > %s\n",
              if (x$relaxed_elimination) "" else " and higher doses", format(x$target_tox),
              format(x$cutoff_tox)))
  cat(sprintf("  Eliminate a dose as futile if P(efficacy rate <= %s | data) > %s\n",
              format(signif(x$eff_lower, 4)), format(x$cutoff_eff)))
  cat("  (Beta(1 + x, 1 + n - x) posteriors)\n")
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d%s\n", x$n_cohorts, x$cohort_size,
              x$start_dose, if (dw_rule_reachable(x, x$n_stop))
                sprintf("; stop once a dose has %d patients", x$n_stop) else ""))
  cat(sprintf("  OBD selection: %s; efficacy by %s%s\n", gboin_et_obd_text(x),
              if (x$eff_model == "observed") "observed rates" else "fractional polynomial",
              if (x$min_n_obd > 0) sprintf("; at least %d patients", x$min_n_obd) else ""))
  if (!is.null(more)) more()
  n_max <- nrow(x$tables)
  n_show <- unique(pmin(seq_len(ceiling(n_max / x$cohort_size)) * x$cohort_size, n_max))
  n_show <- n_show[seq_len(min(length(n_show), 10L))]
  cat("\nDecision table ", table_title, "\n", sep = "")
  cat("(x = quasi-events, the sum of the patients' normalized scores; NA: not possible)\n")
  m <- gboin_et_decision_matrix(x$tables, n_show)
  m[] <- ifelse(is.na(m), "NA", formatC(m, format = "f", digits = 3))
  print(noquote(m), right = TRUE)
  invisible(x)
}

# The rules by number of patients as a protocol shows them: one row per rule, one column per n
# (NA where the rule cannot apply with n patients).
gboin_et_decision_matrix <- function(tab, n_show) {
  k <- n_show
  de <- ifelse(tab$tox_deescalate[k] > k, NA_real_, tab$tox_deescalate[k])
  # In the order of the rules: escalation (both of its conditions), de-escalation, elimination.
  m <- rbind(tab$tox_escalate[k], tab$eff_stay[k], de, tab$tox_eliminate[k], tab$eff_futile[k])
  dimnames(m) <- list(c("Escalate if toxicity x <=", "  (escalate only if efficacy x <=)",
                        "De-escalate if toxicity x >=",
                        "Eliminate (too toxic) if toxicity x >",
                        "Eliminate (futile) if efficacy x <"), k)
  m
}

# Reachable quasi-event counts of n = 1..n_max patients with normalized scores s: the sums of n
# scores, those equal to ten decimals counted once. Stops when a count has more than `limit`
# values.
gboin_et_reachable <- function(s, n_max, limit = 2000L) {
  out <- vector("list", n_max)
  cur <- 0
  for (n in seq_len(n_max)) {
    cur <- as.vector(outer(cur, s, "+"))
    cur <- sort(cur[!duplicated(round(cur, 10))])
    if (length(cur) > limit) {
      dw_abort(sprintf(paste0("%d patients can reach more than %d quasi-event values with these ",
                              "scores; lower `n_max` to list them."), n, limit))
    }
    out[[n]] <- cur
  }
  out
}

#' Decision table of a gBOIN-ET design
#'
#' The rules of a gBOIN-ET design (see [gboin_et_design()]) by number of
#' patients \eqn{n} at the current dose, on the quasi-event scale (sums of
#' normalized scores), for a protocol. By default one column per \eqn{n} with
#' the boundaries: escalate if the toxicity quasi-events \eqn{x_T \le}
#' `n lambda_1` and the efficacy quasi-events \eqn{x_E \le} `n eta_1`; stay if
#' \eqn{x_T <} `n lambda_2` and \eqn{x_E >} `n eta_1`; de-escalate if \eqn{x_T
#' \ge} `n lambda_2`; otherwise compare efficacy with the neighbouring doses;
#' the dose is too toxic if \eqn{x_T} exceeds the elimination boundary and
#' futile if \eqn{x_E} is below the futility boundary (`NA`: never with
#' \eqn{n} patients). With `values = TRUE`, one row per \eqn{n}, outcome and
#' reachable quasi-event count, with the zone of its rate and whether it
#' removes the dose. The boundaries follow the design's formulas for any
#' number of patients, also beyond the planned sample size.
#'
#' @param design A `gboin_et_design`.
#' @param n_max Largest number of patients shown.
#' @param values List every reachable quasi-event count instead of the
#'   boundaries.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return With `values = FALSE`, a data frame of class `c("dw_count_table",
#'   "data.frame")` with `n_pts` and the columns `escalate_if_tox_le`,
#'   `escalate_if_eff_le`, `deescalate_if_tox_ge`, `too_toxic_if_tox_gt` and
#'   `futile_if_eff_lt`; its print lays the rules out in rows. With `values =
#'   TRUE`, a data frame of class `c("gboin_et_value_table", "data.frame")`
#'   with `n`, `outcome` ("toxicity" or "efficacy"), `quasi_events`, `rate`,
#'   `zone` ("escalate", "interval" or "de-escalate" for toxicity, "at most
#'   eta_1" or "above eta_1" for efficacy) and `eliminated`.
#' @inherit gboin_et_design references
#' @examples
#' d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                      tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                      n_cohorts = 10, cohort_size = 3)
#' decision_table(d, n_max = 9)
#' head(decision_table(d, n_max = 3, values = TRUE), 12)
#' @export
decision_table.gboin_et_design <- function(design, n_max = min(nrow(design$tables), 12L),
                                           values = FALSE, ...) {
  check_dots(...)
  check_flag(values, "values")
  if (!values) {
    n_max <- dt_n_max(n_max, gboin_et_table_limit)
    tab <- if (n_max <= nrow(design$tables)) design$tables else gboin_et_tables(design, n_max)
    m <- gboin_et_decision_matrix(tab, seq_len(n_max))
    return(new_dw_count_table(m, c("escalate_if_tox_le", "escalate_if_eff_le",
                                   "deescalate_if_tox_ge", "too_toxic_if_tox_gt",
                                   "futile_if_eff_lt"), design$name,
                              "by number of patients treated at the current dose",
                              paste0("(x: quasi-events, the sum of the patients' normalized ",
                                     "scores. Between the toxicity rows, or with more\n",
                                     "efficacy: stay if the efficacy rate is above eta_1, else ",
                                     "go to the best neighbour)")))
  }
  n_max <- dt_n_max(n_max, 100L)
  rules <- gboin_et_rules(design)
  parts <- list()
  for (oc in c("toxicity", "efficacy")) {
    s <- if (oc == "toxicity") rules$tox_scores else rules$eff_scores
    reach <- gboin_et_reachable(s / max(s), n_max)
    for (n in seq_len(n_max)) {
      x <- reach[[n]]
      r <- x / n
      if (oc == "toxicity") {
        zone <- ifelse(r <= design$lambda_1, "escalate",
                       ifelse(r >= design$lambda_2, "de-escalate", "interval"))
        elim <- !gboin_et_tox_ok(rules, n, x)
      } else {
        zone <- ifelse(r > design$eta_1, "above eta_1", "at most eta_1")
        elim <- !gboin_et_eff_ok(rules, n, x)
      }
      parts[[length(parts) + 1L]] <- data.frame(n = n, outcome = oc, quasi_events = x,
                                                rate = r, zone = zone, eliminated = elim,
                                                stringsAsFactors = FALSE)
    }
  }
  out <- do.call(rbind, parts)
  structure(out, class = c("gboin_et_value_table", "data.frame"), design_name = design$name)
}

#' @export
print.gboin_et_value_table <- function(x, digits = 3, ...) {
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  cat(sprintf("%s rules by patients n at the current dose, for every reachable quasi-event\n",
              attr(x, "design_name")))
  cat("count x (zone of the rate x / n; eliminated: the dose is too toxic or futile)\n\n")
  dw_print_table(df, digits)
  invisible(x)
}

gboin_et_reason_labels <- c(
  "1" = "trial stopped early (no admissible dose)",
  "2" = "no tried admissible dose with enough patients"
)

# The native OBD selection over trials (rows) of patients and quasi-events per dose; the
# efficacy estimate passed in is the observed rate x_E / n (0 where nobody was treated).
gboin_et_select_native <- function(design, n_pts, tox_sum, resp_sum, early_stop) {
  a <- boin_et_obd_args(design)
  eff <- resp_sum / pmax(n_pts, 1L)
  eff[n_pts == 0L] <- 0
  storage.mode(eff) <- "double"
  gboin_et_select_obd_cpp(n_pts, tox_sum, resp_sum, eff, early_stop, design$target_tox,
                          design$eff_lower, design$cutoff_tox, design$cutoff_eff,
                          design$min_n_obd, match(design$eff_model, gboin_et_eff_models) - 1L,
                          a$method, a$target, a$tox_penalty_threshold, a$w1, a$w2, a$tox_low,
                          a$tox_high, a$eff_low, a$eff_high, a$score_no_eff_no_tox,
                          a$score_eff_tox, a$relaxed_elimination)
}

# Category probabilities of one outcome: a matrix with one row per dose and one column per
# category, each row summing to 1.
gboin_et_check_prob <- function(p, name, outcome, scores_name, K, J = NULL) {
  if (is.data.frame(p)) p <- as.matrix(p)
  ok <- is.numeric(p) && is.matrix(p) && nrow(p) >= 1L && !anyNA(p) && all(p >= 0 & p <= 1)
  if (!ok) {
    dw_fail(name, paste("a numeric matrix of probabilities in [0, 1] with one row per dose and",
                        "one column per", outcome, "category"), p)
  }
  if (ncol(p) != K) {
    dw_abort(sprintf("`%s` must have %d columns (one per %s category of `%s`), not %d.", name,
                     K, outcome, scores_name, ncol(p)))
  }
  if (!is.null(J) && nrow(p) != J) {
    dw_abort(sprintf("`%s` must have one row per dose like `tox_prob` (%d), not %d.", name, J,
                     nrow(p)))
  }
  sums <- rowSums(p)
  bad <- which(abs(sums - 1) > 1e-6)
  if (length(bad)) {
    dw_abort(sprintf(paste0("Each row of `%s` must sum to 1 (the probabilities of the %s ",
                            "categories at one dose), but row %d (dose %d) sums to %s."), name,
                     outcome, bad[1], bad[1], format(sums[bad[1]], digits = 7)))
  }
  storage.mode(p) <- "double"
  p
}

# Probabilities of category k or more by category (rows) and dose (columns), as the engine takes
# them; capped at 1 against the rounding of rows that sum to 1 within 1e-6.
gboin_et_exceedance <- function(p) pmin(gboin_exceedance(p), 1)

# The native simulation's arguments besides the trial count and the true probabilities.
gboin_et_native_args <- function(design) {
  r <- gboin_et_rules(design)
  c(r[c("tox_scores", "eff_scores")],
    list(cohort_sizes = rep(design$cohort_size, design$n_cohorts),
         start_dose = design$start_dose),
    r[c("n_stop", "lambda_e", "lambda_d", "eta_e", "tox_elim_rate", "eff_lower_limit",
        "cutoff_eli", "cutoff_futility", "relaxed_elimination")])
}

#' Operating characteristics of a gBOIN-ET design
#'
#' Simulates `n_sims` trials of the design under the true probabilities of
#' each toxicity and efficacy category at each dose and selects each trial's
#' OBD (see [gboin_et_design()]). Trials that stopped because no dose was
#' admissible (no admissible dose at all, or none at or below a proposed
#' de-escalation) select no OBD; every other trial selects from its data.
#'
#' Each patient's toxicity and efficacy come from two uniforms, the efficacy
#' one correlated with the toxicity one through a Gaussian copula with
#' correlation `rho`: the outcome is an event when its uniform is below the
#' dose's probability of category 1 or more, and the category of an event
#' comes from a further uniform (drawn only for outcomes with three or more
#' categories), by the conditional probabilities of the categories given an
#' event.
#'
#' @param design A `gboin_et_design`.
#' @param tox_prob True toxicity category probabilities: a matrix with one row
#'   per dose (lowest first) and one column per toxicity category (category 0
#'   first, as in `tox_scores`); each row sums to 1.
#' @param eff_prob True efficacy category probabilities, likewise with one
#'   column per efficacy category.
#' @param rho Correlation of the latent normal variables of toxicity and
#'   efficacy, in \[-1, 1\].
#' @inheritParams simulate_oc.boin_design
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `gboin_et_oc`. The dose table shows
#'   the true normalized toxicity and efficacy score rates (the expected
#'   normalized score of a patient), the OBD selection percentage, and the
#'   mean patients and quasi-events (summed normalized scores) per dose.
#'   `extra$tox_by_dose` and `extra$eff_by_dose` hold the mean patients per
#'   dose and category. With `keep_trials = TRUE` its `trials` element holds
#'   the per-trial results (`n_pts`, `tox_sum`, `resp_sum`, `n_tox_cat` and
#'   `n_resp_cat` (trial x dose x category), `cohorts_used`, `stop_code`,
#'   `obd`, `reason`, and `eff_est`, the efficacy estimates the selection
#'   used).
#' @inherit gboin_et_design references
#' @examples
#' d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                      tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                      n_cohorts = 10, cohort_size = 3)
#' tox <- rbind(c(0.85, 0.10, 0.04, 0.01), c(0.70, 0.18, 0.09, 0.03),
#'              c(0.55, 0.25, 0.14, 0.06), c(0.40, 0.30, 0.20, 0.10))
#' eff <- rbind(c(0.60, 0.30, 0.08, 0.02), c(0.40, 0.35, 0.20, 0.05),
#'              c(0.25, 0.35, 0.30, 0.10), c(0.20, 0.35, 0.33, 0.12))
#' oc <- simulate_oc(d, tox_prob = tox, eff_prob = eff, n_sims = 500, seed = 1)
#' oc
#' plot(oc)
#' @export
simulate_oc.gboin_et_design <- function(design, tox_prob, eff_prob, rho = 0, n_sims = 10000,
                                        seed = NULL, progress = interactive(),
                                        keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- gboin_et_check_scenario(design, tox_prob, eff_prob, rho, n_sims, seed, progress,
                                keep_trials)
  tox_prob <- sc$tox_prob
  eff_prob <- sc$eff_prob
  n_sims <- sc$n_sims
  a <- gboin_et_native_args(design)
  ex_tox <- gboin_et_exceedance(tox_prob)
  ex_eff <- gboin_et_exceedance(eff_prob)
  plan <- do.call(oc_plan, c(list(
    design, "gBOIN-ET",
    run = function(n, seed) {
      trials <- gboin_et_simulate_cpp(n, ex_tox, ex_eff, a$tox_scores, a$eff_scores,
                                      as.numeric(rho), a$cohort_sizes, a$start_dose, a$n_stop,
                                      a$lambda_e, a$lambda_d, a$eta_e, a$tox_elim_rate,
                                      a$eff_lower_limit, a$cutoff_eli, a$cutoff_futility,
                                      a$relaxed_elimination)
      sel <- gboin_et_select_native(design, trials$n_pts, trials$tox_sum, trials$resp_sum,
                                    trials$stop_code %in% c(0L, 1L))
      trials <- et_add_selection(trials, sel)
      trials$eff_est <- sel$probe
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, `Tox score` = trials$tox_sum,
                           `Eff score` = trials$resp_sum),
           overall = list(`Sample size` = "Patients", `Toxicity score` = "Tox score",
                          `Efficacy score` = "Eff score"),
           counts = list(tox_cat = colSums(trials$n_tox_cat),
                         eff_cat = colSums(trials$n_resp_cat)))
    },
    class = "gboin_et_oc"), gboin_et_plan_settings(design, tox_prob, eff_prob, rho)))
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Categories of one outcome per patient: whole numbers 0..K-1, or the category labels. With
# `pending`, NA stands for an outcome not known yet and is kept as NA.
gboin_et_check_grades <- function(x, name, labels, outcome, n_pat, pending = FALSE) {
  K <- length(labels)
  if (is.factor(x)) x <- as.character(x)
  if (pending && is.logical(x) && is.null(dim(x)) && all(is.na(x))) x <- as.numeric(x)
  if (is.character(x)) {
    code <- match(x, labels) - 1L
  } else if (is.numeric(x) && is.null(dim(x))) {
    code <- ifelse(!is.na(x) & is.finite(x) & abs(x - round(x)) < 1e-8 & x >= 0 & x <= K - 1,
                   round(x), NA)
  } else {
    dw_fail(name, sprintf("a vector of %s categories (0 to %d, or their labels%s)", outcome,
                          K - 1L, if (pending) "; NA while pending" else ""), x)
  }
  if (length(x) != n_pat) {
    dw_abort(sprintf("`%s` must have one element per patient (%d, the length of `dose`), not %d.",
                     name, n_pat, length(x)))
  }
  bad <- which(is.na(code) & !(pending & is.na(x)))
  if (length(bad)) {
    dw_abort(sprintf("`%s[%d]` must be %s %s category from 0 to %d (or one of %s), not %s.",
                     name, bad[1], if (outcome == "efficacy") "an" else "a", outcome, K - 1L,
                     paste0("\"", labels, "\"", collapse = ", "), dw_describe(x[bad[1]])))
  }
  as.integer(code)
}

# The number of doses and the dose level of each patient of one trial (at least `min_patients`):
# list(J, dose).
gboin_et_check_doses <- function(n_doses, dose, min_patients = 1L) {
  J <- check_count(n_doses, "n_doses", 1, 1000)
  ok <- is.numeric(dose) && is.null(dim(dose)) && length(dose) >= min_patients
  if (!ok) dw_fail("dose", "a vector of dose levels, one per patient", dose)
  bad <- which(!(!is.na(dose) & is.finite(dose) & abs(dose - round(dose)) < 1e-8 & dose >= 1 &
                   dose <= J))
  if (length(bad)) {
    dw_abort(sprintf("`dose[%d]` must be a dose level from 1 to %d (`n_doses`), not %s.", bad[1],
                     J, dw_describe(dose[bad[1]])))
  }
  dose <- as.integer(round(dose))
  if (length(dose) > 1e6) dw_fail("dose", "at most 1,000,000 patients long", dose)
  list(J = J, dose = dose)
}

# Patients of one trial by dose and category, from one row per patient.
gboin_et_patient_counts <- function(design, n_doses, dose, tox_grade, eff_grade,
                                    min_patients = 1L) {
  dd <- gboin_et_check_doses(n_doses, dose, min_patients)
  J <- dd$J
  dose <- dd$dose
  tg <- gboin_et_check_grades(tox_grade, "tox_grade", names(design$tox_scores), "toxicity",
                              length(dose))
  eg <- gboin_et_check_grades(eff_grade, "eff_grade", names(design$eff_scores), "efficacy",
                              length(dose))
  GT <- length(design$tox_scores)
  GE <- length(design$eff_scores)
  list(dose = dose,
       tox = matrix(tabulate(dose + J * tg, J * GT), J, GT,
                    dimnames = list(NULL, names(design$tox_scores))),
       eff = matrix(tabulate(dose + J * eg, J * GE), J, GE,
                    dimnames = list(NULL, names(design$eff_scores))))
}

#' Select the OBD of a gBOIN-ET trial
#'
#' Applies the design's elimination rules to the trial's quasi-events and
#' selects the optimal biological dose among the tried admissible doses with at
#' least `min_n_obd` patients, by the design's `obd_method` and `eff_model`
#' (see [gboin_et_design()]): toxicity is estimated by isotonic regression
#' with equal weights of the normalized score rates \eqn{x_T/n} over the tried
#' doses, efficacy by the observed rates \eqn{x_E/n} or the fractional
#' polynomial. A trial that tried a single admissible dose selects it if it
#' has enough patients.
#'
#' @param design A `gboin_et_design`.
#' @param n_doses Number of dose levels of the trial.
#' @param dose Dose level of each patient.
#' @param tox_grade Toxicity category of each patient: 0 (none) to the number
#'   of categories less one, or the names of `tox_scores`.
#' @param eff_grade Efficacy category of each patient, likewise.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `c("gboin_et_obd", "dw_obd")` with the selected
#'   dose (`obd`, `NA` if none), the reason, and a per-dose table of
#'   patients, quasi-events, estimates, elimination tests, admissibility and
#'   eligibility.
#' @inherit gboin_et_design references
#' @examples
#' d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                      tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                      n_cohorts = 10, cohort_size = 3)
#' select_obd(d, n_doses = 4, dose = rep(1:3, c(3, 6, 6)),
#'            tox_grade = c(0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 2, 0, 3, 1, 0),
#'            eff_grade = c(0, 1, 0, 1, 2, 0, 1, 2, 2, 1, 3, 0, 2, 2, 1))
#' @export
select_obd.gboin_et_design <- function(design, n_doses, dose, tox_grade, eff_grade, ...) {
  check_dots(...)
  # No patient yet is a trial without data: nothing is selected.
  cnt <- gboin_et_patient_counts(design, n_doses, dose, tox_grade, eff_grade, min_patients = 0L)
  rules <- gboin_et_rules(design)
  n <- as.integer(rowSums(cnt$tox))
  J <- length(n)
  x_tox <- gboin_et_score_sums(cnt$tox, rules$tox_scores) / max(rules$tox_scores)
  x_eff <- gboin_et_score_sums(cnt$eff, rules$eff_scores) / max(rules$eff_scores)
  one <- function(v) matrix(v, nrow = 1L)
  sel <- gboin_et_select_native(design, one(n), one(x_tox), one(x_eff), FALSE)
  tried <- n > 0L
  tox_est <- rep(NA_real_, J)
  if (any(tried)) tox_est[tried] <- dw_pava(x_tox[tried] / n[tried])
  # The tests as the selection computes them, on the final counts.
  tox_ok <- stats::pbeta(design$target_tox, x_tox + 1, n - x_tox + 1) >= 1 - design$cutoff_tox
  eff_ok <- 1 - stats::pbeta(design$eff_lower, x_eff + 1, n - x_eff + 1) >= 1 - design$cutoff_eff
  adm <- boin_et_admissible(tox_ok, eff_ok, design$relaxed_elimination)
  table <- data.frame(dose = seq_len(J), n_pts = n, tox_score = x_tox, eff_score = x_eff,
                      tox_rate = ifelse(tried, x_tox / pmax(n, 1L), NA_real_),
                      tox_estimate = tox_est,
                      eff_estimate = ifelse(tried, as.vector(sel$probe), NA_real_),
                      tox_ok = tox_ok, eff_ok = eff_ok, admissible = adm,
                      eligible = adm & tried & n >= design$min_n_obd)
  reason <- c("an OBD was selected", gboin_et_reason_labels)[sel$reason + 1L]
  structure(list(obd = if (sel$obd > 0L) sel$obd else NA_integer_, reason_code = sel$reason,
                 reason = unname(reason), obd_method = design$obd_method,
                 eff_model = design$eff_model, table = table, design_name = "gBOIN-ET"),
            class = c("gboin_et_obd", "dw_obd"))
}

#' @export
print.gboin_et_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBD selection (%s; efficacy by %s)\n", x$design_name,
              gsub("_", " ", x$obd_method), gsub("_", " ", x$eff_model)))
  if (is.na(x$obd)) {
    cat(sprintf("No OBD selected: %s.\n\n", x$reason))
  } else {
    cat(sprintf("Selected OBD: dose %d\n\n", x$obd))
  }
  cat("Scores are quasi-events (sums of normalized scores); rates are per patient.\n")
  dw_print_table(x$table, digits)
  invisible(x)
}

#' Next dose of a running gBOIN-ET trial
#'
#' Applies the design's rules (see [gboin_et_design()]) to the trial's data
#' so far, as the trial does after each cohort: the decision at the current
#' dose from its normalized toxicity and efficacy score rates (escalate, stay,
#' de-escalate, or go to the neighbouring dose with the highest efficacy score
#' rate, an untried next dose first; equal rates are broken by one `runif()`
#' draw, so `set.seed()` makes the answer reproducible), the elimination tests
#' of every dose, then the move among the admissible doses: onto a removed
#' dose the trial goes on to the nearest admissible dose in the same
#' direction. The trial stops when no dose is admissible, when a
#' de-escalation finds no admissible dose, when escalation past an
#' inadmissible highest dose is proposed, once a dose has `n_stop` patients,
#' or once the design's sample size (`n_cohorts * cohort_size`) has been
#' treated (the rule's answer is then kept in `rule`).
#'
#' @inheritParams select_obd.gboin_et_design
#' @param current The dose level of the last cohort (by default the dose of
#'   the last patient in `dose`); it must have treated at least one patient.
#' @return An object of class `dw_next_dose`: `decision` ("escalate", "stay",
#'   "de-escalate" or "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, the `proposed` dose before admissibility, the engine's
#'   `stop_code`, and `estimates`, a per-dose table of patients, quasi-events
#'   (summed normalized scores), score rates, elimination tests and
#'   admissibility.
#' @inherit gboin_et_design references
#' @examples
#' d <- gboin_et_design(target_tox = 0.3, target_eff = 0.5,
#'                      tox_scores = c(0, 0.5, 1, 1.5), eff_scores = c(0, 0.25, 1, 3),
#'                      n_cohorts = 10, cohort_size = 3)
#' next_dose(d, n_doses = 4, dose = c(1, 1, 1, 2, 2, 2), tox_grade = c(0, 0, 1, 0, 2, 0),
#'           eff_grade = c(0, 1, 0, 1, 2, 1))
#' @export
next_dose.gboin_et_design <- function(design, n_doses, dose, tox_grade, eff_grade,
                                      current = NULL, ...) {
  check_dots(...)
  cnt <- gboin_et_patient_counts(design, n_doses, dose, tox_grade, eff_grade)
  J <- nrow(cnt$tox)
  current <- if (is.null(current)) cnt$dose[length(cnt$dose)] else
    check_dose(current, "current", J)
  if (!any(cnt$dose == current)) {
    dw_abort(sprintf("`current` must be a dose that has treated a patient; dose %d has none.",
                     current))
  }
  st <- gboin_et_step(gboin_et_rules(design), cnt$tox, cnt$eff, current)
  rates <- sprintf("toxicity rate %s, efficacy rate %s at dose %d",
                   format(signif(st$p_tox[current], 3)), format(signif(st$p_eff[current], 3)),
                   current)
  zone <- switch(as.character(st$code),
    "0" = sprintf("%s: toxicity <= lambda_1 = %.4f and efficacy <= eta_1 = %.4f call for escalation",
                  rates, design$lambda_1, design$eta_1),
    "1" = sprintf("%s: toxicity < lambda_2 = %.4f and efficacy > eta_1 = %.4f call for staying",
                  rates, design$lambda_2, design$eta_1),
    "2" = sprintf("%s: toxicity >= lambda_2 = %.4f calls for de-escalation", rates,
                  design$lambda_2),
    sprintf("%s: between the toxicity boundaries with efficacy <= eta_1 = %.4f, the neighbour %s",
            rates, design$eta_1, if ("neighbour_untried" %in% st$branches)
              sprintf("dose %d is untried", current + 1L) else
                sprintf("with the highest efficacy rate is dose %d%s", st$proposed,
                        if (any(grepl("tie", st$branches))) " (tie broken at random)" else "")))
  nx <- st$next_dose
  reason <- switch(utils::tail(st$branches, 1L),
    stop0 = "no dose is admissible (every dose too toxic or futile)",
    stop2 = sprintf("a dose has reached n_stop = %d patients", design$n_stop),
    stop1_floor = , stop1_down = paste0(zone, "; no admissible dose at or below the proposed one"),
    stop4 = paste0(zone, "; the highest dose is not admissible"),
    move_floor = , move_ceiling = , move_proposed = zone,
    move_down = sprintf("%s; dose %d is the highest admissible dose below it", zone, nx),
    move_jump_up = sprintf("%s; dose %d is the next admissible dose above it", zone, nx),
    move_stay_up = sprintf("%s; no admissible dose above it", zone))
  decision <- if (is.na(nx)) "stop" else if (nx > current) "escalate" else if (nx < current)
    "de-escalate" else "stay"
  est <- data.frame(dose = seq_len(J), n_pts = st$n, tox_score = st$x_tox,
                    eff_score = st$x_eff, tox_rate = st$p_tox, eff_rate = st$p_eff,
                    tox_ok = st$tox_ok, eff_ok = st$eff_ok, admissible = st$admissible)
  out <- new_dw_next_dose("gBOIN-ET", as.integer(current), decision, nx, reason, est,
                          proposed = st$proposed, stop_code = st$stop_code)
  dw_mark_sample_size(out, length(cnt$dose), dw_sample_size(design))
}

# The scenario and run settings of simulate_oc() for gBOIN-ET and its time-to-event form: the
# grade probabilities (checked and returned as matrices), rho, n_sims, seed and the two flags.
gboin_et_check_scenario <- function(design, tox_prob, eff_prob, rho, n_sims, seed, progress,
                                    keep_trials) {
  tox_prob <- gboin_et_check_prob(tox_prob, "tox_prob", "toxicity", "tox_scores",
                                  length(design$tox_scores))
  J <- nrow(tox_prob)
  eff_prob <- gboin_et_check_prob(eff_prob, "eff_prob", "efficacy", "eff_scores",
                                  length(design$eff_scores), J)
  check_number(rho, "rho", -1, 1)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`tox_prob`")
  list(tox_prob = tox_prob, eff_prob = eff_prob, n_sims = n_sims)
}

# The parts of an oc plan that gBOIN-ET and TITE-gBOIN-ET share: the true score rates, labels,
# chunk size, and the mean patients per dose in each toxicity and efficacy category.
gboin_et_plan_settings <- function(design, tox_prob, eff_prob, rho) {
  J <- nrow(tox_prob)
  norm_t <- unname(design$tox_scores) / max(design$tox_scores)
  norm_e <- unname(design$eff_scores) / max(design$eff_scores)
  by_dose <- function(total, N, labels) {
    matrix(total / N, J, length(labels), dimnames = list(paste("Dose", seq_len(J)), labels))
  }
  list(truth = list(`True tox score` = as.vector(tox_prob %*% norm_t),
                    `True eff score` = as.vector(eff_prob %*% norm_e)),
       no_select_labels = gboin_et_reason_labels, stop_labels = boin_et_stop_labels,
       unused_stops = dw_unused_codes(design, c(earlystop = 2L), design$n_stop),
       selection_name = "OBD",
       chunk_size = dw_stream_chunk_size(J * max(length(norm_t), length(norm_e))),
       extra = list(rho = rho),
       finish = function(oc, tally) {
         oc$extra$tox_by_dose <- by_dose(tally$counts$tox_cat, tally$n, names(design$tox_scores))
         oc$extra$eff_by_dose <- by_dose(tally$counts$eff_cat, tally$n, names(design$eff_scores))
         oc
       })
}
