# BOIN12: utility-based phase I/II design for one agent. Design tables, simulation of operating
# characteristics and the OBD selection of one real trial.

# Patients below this count at a dose are never judged too toxic or futile.
boin12_min_n_eval <- 3L

# Mean utility (0-100 scale) of a dose with DLT probability p_t, response probability p_e and
# probability p_te of both.
boin12_utility <- function(p_t, p_e, p_te, u00, u11) {
  100 * (p_e - p_te) + u00 * (1 - p_t - p_e + p_te) + u11 * p_te
}

# Probability of a DLT and a response together under the correlated model: a DLT when the latent
# normal z_T < qnorm(p_t), a response when rho z_T + sqrt(1 - rho^2) z_E < qnorm(p_e).
boin12_joint_prob <- function(p_t, p_e, rho) {
  vapply(seq_along(p_t), function(j) {
    a <- p_t[j]
    b <- p_e[j]
    if (a <= 0 || b <= 0) return(0)
    if (a >= 1) return(b)
    if (b >= 1) return(a)
    if (rho == 0) return(a * b)
    if (rho == 1) return(min(a, b))
    if (rho == -1) return(max(0, a + b - 1))
    s <- sqrt(1 - rho^2)
    qb <- stats::qnorm(b)
    f <- function(z) stats::dnorm(z) * stats::pnorm((qb - rho * z) / s)
    stats::integrate(f, -Inf, stats::qnorm(a), rel.tol = 1e-10)$value
  }, 0)
}

# Default benchmark utility (0-1 scale): halfway between the utility of the lowest acceptable dose
# (DLT rate `target`, response rate `eff_min`, outcomes independent) and the highest possible
# utility, 100 (see boin12_design()).
boin12_default_bench <- function(target, eff_min, u00, u11) {
  u_lo <- boin12_utility(target, eff_min, target * eff_min, u00, u11)
  (u_lo + (100 - u_lo) / 2) / 100
}

# Acceptability tables by (patients n, events x), n = 0..n_max, stored at n * (n_max + 1) + x
# (entries with x > n are never reached and hold 0). See boin12_design() for the rules.
boin12_tables <- function(target, eff_min, cutoff_tox, cutoff_eff, n_max) {
  t <- n_max + 1L
  tox_ok <- eff_ok <- integer(t * t)
  elim <- futile <- rep(NA_integer_, t)
  for (n in 0:n_max) {
    x <- 0:n
    idx <- n * t + x + 1L
    p_tox <- stats::pbeta(target, x + 1, n - x + 1, lower.tail = FALSE)
    p_fut <- stats::pbeta(eff_min, x + 1, n - x + 1)
    judged <- n >= boin12_min_n_eval
    tok <- !judged | p_tox <= cutoff_tox
    eok <- !judged | p_fut <= cutoff_eff
    tox_ok[idx] <- as.integer(tok)
    eff_ok[idx] <- as.integer(eok)
    if (any(!tok)) elim[n + 1L] <- x[which(!tok)[1]]
    if (any(!eok)) futile[n + 1L] <- max(x[!eok])
  }
  list(n_max = as.integer(n_max), tox_ok = tox_ok, eff_ok = eff_ok, n = 0:n_max,
       elim = elim, futile = futile)
}

#' BOIN12 design for utility-based dose finding
#'
#' Sets up a BOIN12 design (Lin et al. 2020), the Bayesian optimal interval
#' phase I/II design that weighs toxicity and efficacy through a utility and
#' looks for the optimal biological dose (OBD), and computes the tables it
#' runs on.
#'
#' **Utility.** Each patient's pair of outcomes gets a score: 100 for a
#' response without DLT, 0 for a DLT without response, `u00` for neither and
#' `u11` for both. The quasi-event count of a dose with \eqn{n} patients,
#' \eqn{x_T} DLTs, \eqn{x_E} responses and \eqn{x_{TE}} with both is the sum of
#' its patients' scores over 100,
#' \deqn{x = \{x_{TE}(u_{00} + u_{11} - 100) + (n - x_T - x_E)u_{00} + 100x_E\}/100,}
#' and the standardized utility \eqn{U} of the dose, with a
#' Beta(`prior_a`, `prior_b`) prior, has the posterior
#' Beta(`prior_a` \eqn{+ x}, `prior_b` \eqn{+ n - x}). The **desirability** of a
#' dose is \eqn{P(U > u_b \mid data)}, with \eqn{u_b} = `utility_bench`, the
#' benchmark utility; doses are compared by their desirabilities, which
#' [decision_table()] lists as the rank-based desirability scores of a
#' protocol.
#'
#' **Benchmark utility.** By default \eqn{u_b} lies halfway between the
#' utility of the lowest acceptable dose, with DLT rate \eqn{\phi_T}
#' (`target`) and response rate \eqn{\phi_E} (`eff_min`), and the highest
#' possible utility:
#' \deqn{u_b = \{u_l + (100 - u_l)/2\}/100, \qquad u_l = 100\phi_E(1-\phi_T)
#'   + u_{00}(1-\phi_T)(1-\phi_E) + u_{11}\phi_T\phi_E,}
#' 0.705 with the defaults (\eqn{\phi_T = 0.35}, \eqn{\phi_E = 0.25},
#' \eqn{u_{11} = 60}, \eqn{u_{00} = 40}). This default reproduces the
#' published rank-based desirability scores of Lin et al. (2020) for these
#' settings (see [decision_table.boin12_design()]): 60 for a dose without
#' patients, 91 for 3 patients without DLT and with 3 responses and 32.5 for
#' 9 patients with 2 DLTs and 3 responses, which hold for \eqn{u_b} from
#' about 0.7050 to 0.711 only. The package's earlier reading, halfway between
#' \eqn{u_l} and the utility of a dose with DLT rate
#' \eqn{\max(\phi_T - 0.1, \phi_T/2)} and response rate
#' \eqn{\min(\phi_E + 0.2, 1)} (0.49 with the defaults), ranks the dose
#' without patients below 2 DLTs and 3 responses in 9 patients, the reverse of
#' the published scores; give it as `utility_bench` to use it.
#'
#' **Admissible doses.** With a Beta(1, 1) prior on each rate, a dose with at
#' least 3 patients is too toxic if
#' \eqn{P(p_T > \phi_T \mid x_T, n) = 1 - F_{Beta(x_T+1, n-x_T+1)}(\phi_T) >}
#' `cutoff_tox`; it and every higher dose are then inadmissible. It is futile
#' if \eqn{P(p_E < \phi_E \mid x_E, n) = F_{Beta(x_E+1, n-x_E+1)}(\phi_E) >}
#' `cutoff_eff`, which removes that dose only. The two rules are stored as
#' acceptability tables for every count \eqn{0 \le x \le n \le}
#' `n_cohorts * cohort_size`.
#'
#' **Dose decision** after each cohort at the current dose \eqn{j} with
#' observed DLT rate \eqn{\hat p = x_T/n}, where \eqn{\lambda_e, \lambda_d}
#' are BOIN's boundaries for `target` ([boin_boundaries()]):
#' 1. if \eqn{n_j \ge} `n_explore`, \eqn{\hat p < \lambda_d} and dose
#'    \eqn{j+1} is untried and admissible (and, with
#'    `explore_needs_current`, dose \eqn{j} is admissible), escalate to it;
#' 2. else if \eqn{\hat p \ge \lambda_d}, de-escalate to the highest
#'    admissible lower dose (with none: stop if `strict_stop` and \eqn{j > 1},
#'    else stay if \eqn{j} is admissible);
#' 3. else go to the admissible dose among \eqn{j-1, j, j+1} with the highest
#'    desirability (\eqn{j+1} is left out when \eqn{\hat p > \lambda_e} and
#'    \eqn{n_j \ge} `n_hold`); equal desirabilities go to the highest dose, or
#'    are broken at random with `random_tiebreak`;
#' 4. with no admissible candidate: stop if `strict_stop`, else move to the
#'    nearest admissible dose (lower side first);
#' 5. once `n_earlystop` patients have been treated at the current dose, the
#'    trial stops if the decision is to stay (or whatever it is, with
#'    `earlystop_regardless`). The trial also stops when no dose is
#'    admissible.
#'
#' **OBD selection** (see [select_obd.boin12_design()]): among the admissible
#' treated doses not above the MTD estimate (the dose whose isotonic DLT
#' estimate is closest to `target`, ties to the higher dose), the dose with
#' the highest estimated utility (ties to the lower dose), estimated by
#' `utility_method`: `"mean"`, the posterior mean
#' \eqn{(x + a)/(n + a + b)}; `"observed"`, \eqn{x/n}; or `"desirability"`.
#'
#' @param target Target DLT rate \eqn{\phi_T}, the highest acceptable.
#' @param eff_min Lowest acceptable response rate \eqn{\phi_E}.
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param u11 Score of a DLT with a response (0 to 100; default 60).
#' @param u00 Score of neither (0 to 100; default 40).
#' @param utility_bench Benchmark standardized utility \eqn{u_b} strictly
#'   between 0 and 1 (`NULL`: the default above, see Benchmark utility).
#' @param prior_a,prior_b Shapes of the Beta prior of the standardized utility.
#' @param cutoff_tox Posterior probability above which a dose is too toxic.
#' @param cutoff_eff Posterior probability above which a dose is futile.
#' @param p_saf,p_tox See [boin_boundaries()].
#' @param n_earlystop Patients at the current dose from which the trial may
#'   stop early; 0 switches the rule off.
#' @param earlystop_regardless Stop at `n_earlystop` whatever the decision.
#' @param n_hold Patients at the current dose from which an observed DLT rate
#'   above \eqn{\lambda_e} keeps the next higher dose out of the ranking.
#' @param n_explore Patients at the current dose from which an untried
#'   admissible next dose is escalated to directly.
#' @param random_tiebreak Break equal desirabilities at random (otherwise the
#'   highest tied dose is chosen).
#' @param strict_stop Stop the trial where the rules find no admissible dose
#'   among the doses they look at, instead of moving to a distant one.
#' @param explore_needs_current Direct escalation also requires the current
#'   dose to be admissible.
#' @param utility_method How the OBD selection estimates utilities:
#'   `"mean"`, `"observed"` or `"desirability"`.
#' @return An object of class `c("boin12_design", "dw_design")`.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' d
#' @export
boin12_design <- function(target, eff_min, n_cohorts, cohort_size = 3, start_dose = 1,
                          u11 = 60, u00 = 40, utility_bench = NULL, prior_a = 1, prior_b = 1,
                          cutoff_tox = 0.95, cutoff_eff = 0.9, p_saf = 0.6 * target,
                          p_tox = 1.4 * target, n_earlystop = 100,
                          earlystop_regardless = FALSE, n_hold = 6, n_explore = 6,
                          random_tiebreak = FALSE, strict_stop = FALSE,
                          explore_needs_current = FALSE,
                          utility_method = c("mean", "observed", "desirability")) {
  check_prob(target, "target")
  check_prob(eff_min, "eff_min")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 1000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 100)
  n_total <- n_cohorts * cohort_size
  if (n_total > 1000L) {
    dw_abort(sprintf("`n_cohorts * cohort_size` must be at most 1000 patients, not %d.",
                     n_total))
  }
  start_dose <- check_count(start_dose, "start_dose", 1)
  check_number(u11, "u11", 0, 100)
  check_number(u00, "u00", 0, 100)
  check_number(prior_a, "prior_a", 0, Inf, open = c(TRUE, FALSE))
  check_number(prior_b, "prior_b", 0, Inf, open = c(TRUE, FALSE))
  if (is.null(utility_bench)) {
    utility_bench <- boin12_default_bench(target, eff_min, u00, u11)
  } else {
    check_prob(utility_bench, "utility_bench")
  }
  check_prob(cutoff_tox, "cutoff_tox")
  check_prob(cutoff_eff, "cutoff_eff")
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 0)
  check_flag(earlystop_regardless, "earlystop_regardless")
  n_hold <- check_count(n_hold, "n_hold", 0)
  n_explore <- check_count(n_explore, "n_explore", 0)
  check_flag(random_tiebreak, "random_tiebreak")
  check_flag(strict_stop, "strict_stop")
  check_flag(explore_needs_current, "explore_needs_current")
  methods <- c("mean", "observed", "desirability")
  if (identical(utility_method, methods)) utility_method <- "mean"
  if (!(is.character(utility_method) && length(utility_method) == 1L &&
        !is.na(utility_method) && utility_method %in% methods)) {
    dw_fail("utility_method", "one of \"mean\", \"observed\" or \"desirability\"",
            utility_method)
  }
  k <- boin12_min_n_eval
  if ((1 - target)^(k + 1) > cutoff_tox) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a dose without DLTs is never ",
                            "judged too toxic; %s with target %s is not."), format(cutoff_tox),
                     format(target)))
  }
  if (eff_min^(k + 1) > cutoff_eff) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be high enough that a dose where every patient ",
                            "responds is never futile; %s with eff_min %s is not."),
                     format(cutoff_eff), format(eff_min)))
  }
  tables <- boin12_tables(target, eff_min, cutoff_tox, cutoff_eff, n_total)
  dw_seal(structure(
    list(name = "BOIN12", target = target, eff_min = eff_min, n_cohorts = n_cohorts,
         cohort_size = cohort_size, start_dose = start_dose, u11 = u11, u00 = u00,
         utility_bench = utility_bench, prior_a = prior_a, prior_b = prior_b,
         cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff, p_saf = p_saf, p_tox = p_tox,
         lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         n_earlystop = n_earlystop, earlystop_regardless = earlystop_regardless,
         n_hold = n_hold, n_explore = n_explore, random_tiebreak = random_tiebreak,
         strict_stop = strict_stop, explore_needs_current = explore_needs_current,
         utility_method = utility_method, tables = tables),
    class = c("boin12_design", "dw_design")))
}

# Decision table by number of patients at a dose, as protocols print it.
boin12_decision_matrix <- function(x, n_show) {
  k <- seq_len(n_show)
  tab <- x$tables
  hold <- as.integer(floor(k * x$lambda_e + 1e-10) + 1L)
  hold[k < x$n_hold | hold > k] <- NA_integer_
  deesc <- as.integer(ceiling(k * x$lambda_d - 1e-10))
  deesc[deesc > k] <- NA_integer_
  m <- rbind(deesc, hold, tab$elim[k + 1L], tab$futile[k + 1L])
  dimnames(m) <- list(c("De-escalate if # of DLTs >=",
                        "Hold the next dose if # of DLTs >=",
                        "Eliminate (too toxic) if # of DLTs >=",
                        "Futile if # of responses <="), k)
  m
}

#' @export
print.boin12_design <- function(x, ...) {
  cat("BOIN12 design for utility-based dose finding\n")
  cat(sprintf("  Target DLT rate %s; lowest acceptable response rate %s\n", format(x$target),
              format(x$eff_min)))
  cat(sprintf("  lambda_e = %.4f, lambda_d = %.4f (p_saf %s, p_tox %s)\n", x$lambda_e,
              x$lambda_d, format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat("  Utility scores:\n")
  u <- matrix(c(100, x$u00, x$u11, 0), 2, 2,
              dimnames = list(c("  Response", "  No response"), c("No DLT", "DLT")))
  print(u)
  cat(sprintf("  Desirability: P(utility > %.4f | data), utility prior Beta(%s, %s)\n",
              x$utility_bench, format(x$prior_a), format(x$prior_b)))
  cat(sprintf("  Too toxic if P(DLT rate > %s | data) > %s; futile if P(response rate < %s | data) > %s (from %d patients)\n",
              format(x$target), format(x$cutoff_tox), format(x$eff_min), format(x$cutoff_eff),
              boin12_min_n_eval))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d\n", x$n_cohorts, x$cohort_size,
              x$start_dose))
  cat(sprintf("  Escalate directly to an untried dose from %d patients%s; hold the next dose from %d patients\n",
              x$n_explore, if (x$explore_needs_current) " (current dose admissible)" else "",
              x$n_hold))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a dose%s\n", x$n_earlystop,
                if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  } else {
    cat("  No early stopping by sample size at a dose\n")
  }
  cat(sprintf("  Ties: %s; %s\n", if (x$random_tiebreak) "broken at random" else
    "highest dose", if (x$strict_stop) "strict stopping" else "fallback to the nearest admissible dose"))
  cat(sprintf("  OBD utility estimate: %s\n", x$utility_method))
  n_show <- min(x$n_cohorts * x$cohort_size, max(x$n_earlystop, 3L * x$cohort_size, 9L))
  cat("\nDecision table by number of patients treated at a dose\n")
  cat("(NA: not possible with that many patients)\n")
  print(boin12_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

#' Rank-based desirability table of a BOIN12 design
#'
#' The table that BOIN12 protocols print: for every number of patients
#' \eqn{n} a dose can reach (multiples of the cohort size, from 0 to
#' `n_max`), every number of DLTs \eqn{x_T} and of responses \eqn{x_E}, the
#' desirability \eqn{P(U > u_b \mid n, x_T, x_E)} of the dose (see
#' [boin12_design()]) and its rank-based desirability score (RDS). A higher
#' score is a more desirable dose; the design compares doses by these
#' desirabilities, so the scores order the doses exactly as the design does.
#' With \eqn{u_{11} + u_{00} = 100} (the default scores 60 and 40) the utility
#' depends only on \eqn{n}, \eqn{x_T} and \eqn{x_E}; otherwise the table also
#' has one row per number of patients with both outcomes, \eqn{x_{TE}}.
#'
#' **Scores.** The combinations where the dose is too toxic or futile
#' (admissibility rules of [boin12_design()]) take no part in the comparison
#' and get no score (`NA`; `E` in the print). The others are ranked by their
#' desirability, from 1 for the least desirable, with equal desirabilities
#' sharing the average of their ranks. By default (`score = "rank"`) the score
#' is that rank, as in the published tables (Lin et al. 2020): with the
#' default settings (\eqn{\phi_T = 0.35}, \eqn{\phi_E = 0.25}, utilities 60
#' and 40) and patients up to 9, the dose without patients scores 60, 3
#' patients without DLT and with 3 responses 91, and 9 patients with 2 DLTs
#' and 3 responses 32.5, which shares its desirability with 5 DLTs and 5
#' responses in 9. `score = "percent"` rescales the rank to 0 to 100 (the
#' rank times 100 over the number of ranked combinations), a reading of the
#' package's. Both depend on the combinations listed, so on `n_max`; their
#' order does not.
#'
#' The table also marks where the observed DLT rate calls for de-escalation
#' (\eqn{x_T/n \ge \lambda_d}).
#'
#' @param design A `boin12_design`.
#' @param n_max Largest number of patients at a dose to list (at most 60):
#'   the table lists the multiples of the cohort size up to it. By default the
#'   most patients a dose can reach in the design, at most 36.
#' @param score `"rank"` (default): the rank of the desirability among the
#'   admissible combinations listed, as the published tables give it;
#'   `"percent"`: that rank times 100 over their number.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A data frame of class `c("boin12_rds_table", "data.frame")` with
#'   columns `n_pts`, `n_tox`, `n_resp` (and `n_tox_resp` when the utility
#'   needs it), `desirability`, `score` (`NA` where the dose is too toxic or
#'   futile), `too_toxic`, `futile` and `deescalate`.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' tab <- decision_table(d, n_max = 9)
#' tab
#' subset(tab, n_pts == 3)
#' @export
decision_table.boin12_design <- function(design, n_max = NULL, score = c("rank", "percent"),
                                         ...) {
  check_dots(...)
  boin12_rds(design, n_max, "dose", score)
}

# The rank-based desirability table of a BOIN12-type design (`unit` "dose" or "combination").
# Combination BOIN12 judges its lowest combination by its own toxicity cut-off; when that differs
# the table has a column for it.
boin12_rds <- function(design, n_max, unit, score = "rank") {
  if (identical(score, c("rank", "percent"))) score <- "rank"
  score <- check_choice(score, "score", c("rank", "percent"))
  reach <- design$n_cohorts * design$cohort_size
  if (design$n_earlystop > 0) reach <- min(reach, design$n_earlystop + design$cohort_size - 1L)
  if (is.null(n_max)) {
    n_max <- min(reach, 36L)
  } else {
    n_max <- check_count(n_max, "n_max", 0, 60)
  }
  cs <- design$cohort_size
  joint <- design$u00 + design$u11 != 100
  rows <- lapply(seq(0L, n_max %/% cs * cs, by = cs), function(n) {
    g <- expand.grid(n_resp = 0:n, n_tox = 0:n)
    g <- data.frame(n_pts = n, n_tox = g$n_tox, n_resp = g$n_resp)
    if (!joint) return(g)
    # Patients with both outcomes: from max(0, x_T + x_E - n) to min(x_T, x_E).
    lo <- pmax(0L, g$n_tox + g$n_resp - n)
    hi <- pmin(g$n_tox, g$n_resp)
    both <- unlist(lapply(seq_len(nrow(g)), function(i) seq(lo[i], hi[i])))
    g <- g[rep(seq_len(nrow(g)), hi - lo + 1L), ]
    g$n_tox_resp <- as.integer(both)
    g
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  n <- out$n_pts
  both <- if (joint) out$n_tox_resp else 0
  x <- (both * (design$u00 + design$u11 - 100) + (n - out$n_tox - out$n_resp) * design$u00 +
          100 * out$n_resp) / 100
  out$desirability <- stats::pbeta(design$utility_bench, design$prior_a + x,
                                   design$prior_b + n - x, lower.tail = FALSE)
  judged <- n >= boin12_min_n_eval
  too_toxic <- function(cutoff) {
    judged & stats::pbeta(design$target, out$n_tox + 1, n - out$n_tox + 1,
                          lower.tail = FALSE) > cutoff
  }
  out$too_toxic <- too_toxic(design$cutoff_tox)
  lowest <- !is.null(design$cutoff_tox_lowest) && design$cutoff_tox_lowest != design$cutoff_tox
  if (lowest) out$too_toxic_lowest <- too_toxic(design$cutoff_tox_lowest)
  out$futile <- judged & stats::pbeta(design$eff_min, out$n_resp + 1,
                                      n - out$n_resp + 1) > design$cutoff_eff
  out$deescalate <- n > 0 & out$n_tox >= ceiling(n * design$lambda_d - 1e-10)
  # Only admissible combinations are compared. Equal utilities give equal desirabilities: rank
  # them on 12 significant digits, ties sharing their average rank.
  ranked <- !(out$too_toxic | out$futile)
  r <- rank(signif(out$desirability[ranked], 12))
  out$score <- NA_real_
  out$score[ranked] <- if (score == "rank") r else 100 * r / length(r)
  out <- out[c(setdiff(names(out), c("score", "too_toxic", "too_toxic_lowest", "futile",
                                     "deescalate")), "score", "too_toxic",
               intersect("too_toxic_lowest", names(out)), "futile", "deescalate")]
  structure(out, class = c("boin12_rds_table", "data.frame"), utility_bench =
              design$utility_bench, design_name = design$name, unit = unit, score = score,
            cutoff_tox_lowest = if (lowest) design$cutoff_tox_lowest)
}

#' @export
print.boin12_rds_table <- function(x, ...) {
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  cat(sprintf("%s rank-based desirability scores (benchmark utility %.4f)\n",
              attr(x, "design_name"), attr(x, "utility_bench")))
  unit <- if (is.null(attr(x, "unit"))) "dose" else attr(x, "unit")
  cat("Rows: number of DLTs; columns: number of responses.\n")
  cat(sprintf(paste0("Score: %s of the desirability among the admissible %ss ",
                     "(higher: more desirable).\n"),
              if (identical(attr(x, "score"), "percent")) "percentile rank" else "rank", unit))
  cat(sprintf("E: the %s is eliminated (too toxic or futile); *: de-escalate from it\n", unit))
  if (!is.null(attr(x, "cutoff_tox_lowest"))) {
    cat(sprintf(paste0("The lowest combination (1, 1) is too toxic by its own cut-off %s: see ",
                       "the column too_toxic_lowest\n"), format(attr(x, "cutoff_tox_lowest"))))
  }
  joint <- "n_tox_resp" %in% names(df)
  for (n in unique(df$n_pts)) {
    sub <- df[df$n_pts == n, ]
    if (joint) {
      for (k in unique(sub$n_tox_resp)) {
        cat(sprintf("\n%d patients, %d with both a DLT and a response\n", n, k))
        print_rds_block(sub[sub$n_tox_resp == k, ])
      }
    } else {
      cat(sprintf("\n%d patients\n", n))
      print_rds_block(sub)
    }
  }
  invisible(x)
}

# One block of the printed table: DLTs by responses, scores to one decimal.
print_rds_block <- function(sub) {
  tox <- sort(unique(sub$n_tox))
  resp <- sort(unique(sub$n_resp))
  m <- matrix("", length(tox), length(resp), dimnames = list(tox, resp))
  lab <- formatC(sub$score, format = "f", digits = 1)
  lab[sub$deescalate] <- paste0(lab[sub$deescalate], "*")
  lab[sub$too_toxic | sub$futile] <- "E"
  m[cbind(match(sub$n_tox, tox), match(sub$n_resp, resp))] <- lab
  print(noquote(m), right = TRUE)
}

boin12_stop_labels <- c(
  "0" = "no admissible dose",
  "1" = "n_earlystop patients reached at a dose",
  "2" = "all cohorts treated",
  "3" = "strict stop: no admissible dose nearby"
)

boin12_reason_labels <- c(
  "1" = "trial stopped without an admissible dose",
  "2" = "no admissible treated dose at or below the MTD"
)

boin12_method_code <- function(method) {
  switch(method, observed = 1L, desirability = 2L, 3L)
}

# The outcome model of a BOIN12 scenario: correlated (`true_eff` and `rho`) or conditional
# (`true_eff_tox` and `true_eff_no_tox`), checked. Returns the four probability vectors the
# engines take (the response probabilities of the other model as copies), the marginal response
# probability and the probability of a DLT with a response.
boin12_scenario <- function(true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox) {
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  conditional <- !is.null(true_eff_tox) || !is.null(true_eff_no_tox)
  if (conditional) {
    if (!is.null(true_eff)) {
      dw_abort(paste0("Give either `true_eff` (correlated model) or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model), not both."))
    }
    if (is.null(true_eff_tox) || is.null(true_eff_no_tox)) {
      dw_abort("The conditional model needs both `true_eff_tox` and `true_eff_no_tox`.")
    }
    true_eff_tox <- check_prob_vector(true_eff_tox, "true_eff_tox", J)
    true_eff_no_tox <- check_prob_vector(true_eff_no_tox, "true_eff_no_tox", J)
    if (!(is.numeric(rho) && length(rho) == 1L && !is.na(rho) && rho == 0)) {
      dw_abort("`rho` applies to the correlated model only; leave it at 0 with `true_eff_tox`.")
    }
    p_te <- true_tox * true_eff_tox
    marginal <- p_te + (1 - true_tox) * true_eff_no_tox
  } else {
    if (is.null(true_eff)) {
      dw_abort(paste0("`true_eff` (correlated model) or `true_eff_tox` and `true_eff_no_tox` ",
                      "(conditional model) must be given."))
    }
    true_eff <- check_prob_vector(true_eff, "true_eff", J)
    check_number(rho, "rho", -1, 1)
    p_te <- boin12_joint_prob(true_tox, true_eff, rho)
    marginal <- true_eff
    true_eff_tox <- true_eff_no_tox <- true_eff
  }
  list(true_tox = true_tox, conditional = conditional, true_eff_tox = true_eff_tox,
       true_eff_no_tox = true_eff_no_tox, marginal = marginal, p_te = p_te,
       rho = as.numeric(rho))
}

#' Operating characteristics of a BOIN12 design
#'
#' Simulates `n_sims` trials of the design and selects each trial's OBD (see
#' [boin12_design()]). Outcomes follow one of two models:
#' * correlated (give `true_eff` and `rho`): a patient's DLT and response
#'   come from two standard normal variables with correlation `rho`,
#'   thresholded at `qnorm(true_tox)` and `qnorm(true_eff)`; `rho = 0` makes
#'   them independent;
#' * conditional (give `true_eff_tox` and `true_eff_no_tox`): the response
#'   probability given a DLT and given none.
#'
#' Trials that stop without an admissible dose (stop codes 0 and 3) select no
#' OBD. The dose table shows the true DLT and response rates and the true
#' mean utility of each dose.
#'
#' @param design A `boin12_design`.
#' @param true_tox True DLT probability of each dose, lowest first.
#' @param true_eff True response probability of each dose (correlated model).
#' @param rho Correlation of the latent normal variables, in \[-1, 1\]
#'   (correlated model).
#' @param true_eff_tox,true_eff_no_tox Response probability of each dose given
#'   a DLT and given none (conditional model).
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was.
#' @param progress Show a progress bar.
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object (class `boin12_oc`). With `keep_trials = TRUE` its
#'   `trials` element holds the per-trial counts (`n_pts`, `n_tox`, `n_resp`,
#'   `n_tox_resp`), `cohorts_used`, `stop_code`, `obd`, `reason` and
#'   `utility`.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.35, 0.5),
#'                   true_eff = c(0.1, 0.25, 0.45, 0.5, 0.5), rho = 0.2,
#'                   n_sims = 500, seed = 1)
#' oc
#' @export
simulate_oc.boin12_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                      true_eff_tox = NULL, true_eff_no_tox = NULL,
                                      n_sims = 10000, seed = NULL, progress = interactive(),
                                      keep_trials = FALSE, ...) {
  check_dots(...)
  sc <- boin12_scenario(true_tox, true_eff, rho, true_eff_tox, true_eff_no_tox)
  true_tox <- sc$true_tox
  J <- length(true_tox)
  conditional <- sc$conditional
  true_eff_tox <- sc$true_eff_tox
  true_eff_no_tox <- sc$true_eff_no_tox
  p_te <- sc$p_te
  marginal <- sc$marginal
  eff_arg <- sc$marginal
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`true_tox`")
  a <- boin12_native_args(design)
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  model <- if (conditional) 1L else 0L
  truth <- list(`True DLT rate` = true_tox, `True response rate` = marginal,
                `True utility` = boin12_utility(true_tox, marginal, p_te, design$u00,
                                                design$u11))
  plan <- oc_plan(
    design, "BOIN12", truth = truth,
    run = function(n, seed) {
      trials <- boin12_simulate_cpp(n, true_tox, eff_arg, true_eff_no_tox, true_eff_tox, model,
                                    as.numeric(rho), cohorts, a$start_dose, a$n_earlystop,
                                    a$earlystop_regardless, a$n_hold, a$n_explore,
                                    a$random_tiebreak, a$strict_stop, a$explore_needs_current,
                                    a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a, a$prior_b,
                                    a$utility_bench, a$table_n_max, a$tox_ok_table,
                                    a$eff_ok_table)
      stopped <- trials$stop_code %in% c(0L, 3L)
      sel <- boin12_select_obd_cpp(trials$n_pts, trials$n_tox, trials$n_resp,
                                   trials$n_tox_resp, stopped, design$target, a$u00, a$u11,
                                   a$prior_a, a$prior_b, a$utility_bench,
                                   boin12_method_code(design$utility_method), a$table_n_max,
                                   a$tox_ok_table, a$eff_ok_table)
      trials$obd <- sel$obd
      trials$reason <- sel$reason
      trials$utility <- sel$utility
      trials
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, DLTs = trials$n_tox,
                           Responses = trials$n_resp),
           overall = list(`Sample size` = "Patients",
                          `Number of patients with toxicity` = "DLTs",
                          `Number of responders` = "Responses"))
    },
    no_select_labels = boin12_reason_labels, stop_labels = boin12_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 1L, strict_stop = 3L)),
    selection_name = "OBD",
    extra = list(outcome_model = if (conditional) "conditional" else "correlated", rho = rho),
    class = "boin12_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# Arguments of the native BOIN12 routines.
boin12_native_args <- function(design, tables = design$tables) {
  list(start_dose = design$start_dose, n_earlystop = design$n_earlystop,
       earlystop_regardless = design$earlystop_regardless, n_hold = design$n_hold,
       n_explore = design$n_explore, random_tiebreak = as.integer(design$random_tiebreak),
       strict_stop = as.integer(design$strict_stop),
       explore_needs_current = as.integer(design$explore_needs_current),
       lambda_e = design$lambda_e, lambda_d = design$lambda_d, u00 = design$u00,
       u11 = design$u11, prior_a = design$prior_a, prior_b = design$prior_b,
       utility_bench = design$utility_bench, table_n_max = tables$n_max,
       tox_ok_table = tables$tox_ok, eff_ok_table = tables$eff_ok)
}

#' Select the OBD of a BOIN12 trial
#'
#' Applies the design's admissibility rules to the trial's final counts,
#' estimates the MTD by isotonic regression of the observed DLT rates of the
#' treated doses (the dose closest to the target, ties to the higher dose),
#' and selects among the admissible treated doses at or below it the one with
#' the highest estimated utility (ties to the lower dose), as described in
#' [boin12_design()].
#'
#' @param design A `boin12_design`.
#' @param n_pts Patients treated at each dose.
#' @param n_tox DLTs at each dose.
#' @param n_resp Responses at each dose (with or without a DLT).
#' @param n_tox_resp Patients with both a DLT and a response at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_obd`: the selected dose `obd` (`NA` if
#'   none), the reason, the MTD estimate, and a per-dose table of counts,
#'   observed and isotonic DLT rates, response rate, utility estimate (0-100),
#'   acceptability, admissibility and eligibility.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' select_obd(d, n_pts = c(3, 6, 12, 9, 0), n_tox = c(0, 1, 2, 4, 0),
#'            n_resp = c(0, 2, 6, 5, 0), n_tox_resp = c(0, 0, 1, 2, 0))
#' @export
select_obd.boin12_design <- function(design, n_pts, n_tox, n_resp, n_tox_resp, ...) {
  check_dots(...)
  counts <- boin12_check_counts(n_pts, n_tox, n_resp, n_tox_resp)
  cnt <- list(n = counts$n, y = counts$xt)
  J <- length(cnt$n)
  resp <- counts$xe
  both <- counts$xte
  tables <- design$tables
  if (max(cnt$n) > tables$n_max) {
    tables <- boin12_tables(design$target, design$eff_min, design$cutoff_tox,
                            design$cutoff_eff, max(cnt$n))
  }
  a <- boin12_native_args(design, tables)
  one <- function(v) matrix(as.integer(v), nrow = 1L)
  sel <- boin12_select_obd_cpp(one(cnt$n), one(cnt$y), one(resp), one(both), FALSE,
                               design$target, a$u00, a$u11, a$prior_a, a$prior_b,
                               a$utility_bench, boin12_method_code(design$utility_method),
                               a$table_n_max, a$tox_ok_table, a$eff_ok_table)
  t <- tables$n_max + 1L
  tox_ok <- tables$tox_ok[cnt$n * t + cnt$y + 1L] == 1L
  eff_ok <- tables$eff_ok[cnt$n * t + resp + 1L] == 1L
  admissible <- eff_ok & cumsum(!tox_ok) == 0L
  tried <- cnt$n > 0
  iso <- rep(NA_real_, J)
  mtd <- NA_integer_
  if (any(tried)) {
    q <- dw_pava(cnt$y[tried] / cnt$n[tried])
    iso[tried] <- q
    k <- 1L
    dist <- abs(q[1] - design$target)
    for (i in seq_along(q)[-1]) {
      di <- abs(q[i] - design$target)
      if (di <= dist + 1e-10) {
        k <- i
        dist <- min(dist, di)
      }
    }
    mtd <- which(tried)[k]
  }
  table <- data.frame(dose = seq_len(J), n_pts = cnt$n, n_tox = cnt$y, n_resp = resp,
                      n_tox_resp = both,
                      tox_rate = ifelse(tried, cnt$y / pmax(cnt$n, 1), NA_real_),
                      tox_isotonic = iso,
                      resp_rate = ifelse(tried, resp / pmax(cnt$n, 1), NA_real_),
                      utility = as.vector(sel$utility), tox_ok = tox_ok, eff_ok = eff_ok,
                      admissible = admissible,
                      eligible = admissible & tried & !is.na(mtd) & seq_len(J) <= mtd)
  reason <- c("an OBD was selected", boin12_reason_labels)[sel$reason + 1L]
  structure(list(obd = sel$obd, reason_code = sel$reason, reason = unname(reason),
                 mtd = if (any(admissible)) mtd else NA_integer_, target = design$target,
                 utility_method = design$utility_method, table = table,
                 design_name = "BOIN12"),
            class = "dw_obd")
}

#' @export
print.dw_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBD selection (target DLT rate %s; utility by %s)\n", x$design_name,
              format(x$target), x$utility_method))
  if (is.na(x$obd)) {
    cat(sprintf("No OBD selected: %s.\n", x$reason))
  } else {
    cat(sprintf("Selected OBD: dose %d\n", x$obd))
  }
  if (!is.na(x$mtd)) cat(sprintf("MTD estimate: dose %d\n", x$mtd))
  cat("\n")
  dw_print_table(x$table, digits)
  invisible(x)
}
