# uBOIN: the utility-based two-stage BOIN phase I/II design. Decision tables, outcome scenarios,
# simulation and OBD selection of a real trial.

# Outcome categories, in the order of probabilities, counts and utilities.
uboin_categories <- c("DLT and response", "response, no DLT", "DLT, no response",
                      "no DLT, no response")

# Largest number of patients one dose can hold in a trial of the design.
uboin_table_size <- function(n_cohorts, cohort_size, n_cap) {
  as.integer(min(n_cap + cohort_size - 1, n_cohorts * cohort_size))
}

# Posterior probabilities of the design's marginal rates with n patients, x_t DLTs and x_e
# responses (see uboin_design() for the formulas).
uboin_prob_too_toxic <- function(target, m, n, x_t) {
  1 - stats::pbeta(target, 2 * m + x_t, 2 * m + n - x_t)
}
uboin_prob_futile <- function(min_eff, m, n, x_e) {
  stats::pbeta(min_eff, 2 * m + x_e, 2 * m + n - x_e)
}

# Decision tables for counts up to N: the BOIN boundaries by n = 1..N and the two-way tables by
# (n, x), n, x = 0..N, entry (n, x) at position n * (N + 1) + x (as an integer vector).
uboin_tables <- function(target, min_eff, prior_count, lambda_e, lambda_d, cutoff_eli,
                         cutoff_tox, cutoff_eff, N) {
  boin <- boin_count_tables(lambda_e, lambda_d, target, cutoff_eli, N)
  grid_x <- rep(0:N, times = N + 1L)
  grid_n <- rep(0:N, each = N + 1L)
  ok <- grid_x <= grid_n
  x <- grid_x[ok]
  n <- grid_n[ok]
  two_way <- function(hit) {
    out <- integer((N + 1L)^2)
    out[ok] <- as.integer(hit)
    out
  }
  b_elim_n <- c(0L, boin$b_elim)[n + 1L]
  elim <- two_way(b_elim_n > 0L & x >= b_elim_n)
  tox <- two_way(uboin_prob_too_toxic(target, prior_count, n, x) > cutoff_tox)
  # The futility table is indexed by non-responders r: responses are n - r.
  eff <- two_way(uboin_prob_futile(min_eff, prior_count, n, n - x) > cutoff_eff)
  list(n = boin$n, b_e = boin$b_e, b_d = boin$b_d, b_elim = boin$b_elim, n_max = N,
       elim_table = elim, tox_reject = tox, eff_reject = eff)
}

# Entry (n, x) of a two-way table, vectorised.
uboin_cell <- function(table, N, n, x) table[n * (N + 1L) + x + 1L]

#' uBOIN design: utility-based two-stage BOIN for phase I/II trials
#'
#' Sets up the utility-based Bayesian optimal interval (U-BOIN) design of
#' Zhou, Lee and Yuan (2019), which looks for the optimal biological dose
#' (OBD) of a targeted or immune therapy by weighing toxicity and efficacy,
#' and computes the tables it runs on.
#'
#' **Outcomes and utility.** Each patient has one of four joint outcomes,
#' numbered in this order throughout the package: 1 DLT and response,
#' 2 response without DLT, 3 DLT without response, 4 neither. `utility`
#' gives their scores \eqn{u_1, \dots, u_4} (by default 60, 100, 0, 40 on a
#' 0 to 100 scale). At a dose with counts \eqn{c_1, \dots, c_4}
#' (\eqn{n = \sum_k c_k}) the outcome probabilities have the posterior
#' Dirichlet\eqn{(c_1 + m, \dots, c_4 + m)} under a Dirichlet\eqn{(m, m, m, m)}
#' prior (`prior_count` \eqn{= m}), so the posterior mean utility is
#' \deqn{\bar U = \frac{\sum_k (c_k + m)\, u_k}{n + 4m},}
#' which for an untried dose is the mean of the four scores. Utilities are
#' compared after rounding to ten decimals; ties go to the lower dose.
#'
#' **Marginal posteriors.** With \eqn{x_T = c_1 + c_3} DLTs and
#' \eqn{x_E = c_1 + c_2} responses, the Dirichlet posterior gives the DLT rate
#' \eqn{p_T \sim} Beta\eqn{(2m + x_T, 2m + n - x_T)} and the response rate
#' \eqn{p_E \sim} Beta\eqn{(2m + x_E, 2m + n - x_E)}; with the default
#' \eqn{m = 1/2} both marginal priors are uniform.
#'
#' **Stage 1** is BOIN (see [boin_design()]): with \eqn{n} patients and
#' \eqn{x_T} DLTs at the current dose, escalate if
#' \eqn{x_T \le \lfloor n\lambda_e \rfloor} (and the next dose is not
#' eliminated), de-escalate if \eqn{x_T \ge \lceil n\lambda_d \rceil}, else
#' stay, with \eqn{\lambda_e, \lambda_d} from [boin_boundaries()]. A dose and
#' all higher doses are eliminated if \eqn{n \ge 3} and
#' \eqn{P(p > \phi \mid x_T, n) >} `cutoff_eli` under a Beta(1, 1) prior
#' (BOIN's rule); if the lowest dose is eliminated the trial stops.
#' Elimination applies in stage 1 only.
#'
#' **Stage 2** starts once some dose has `n_stage1` patients. After each
#' cohort: if the highest tried dose \eqn{h} is below the highest dose, its
#' DLTs are \eqn{\le \lfloor n_h\lambda_e \rfloor} and dose \eqn{h + 1} is not
#' eliminated, the next cohort explores dose \eqn{h + 1}; otherwise it goes to
#' the admissible dose with the largest \eqn{\bar U}. A dose is admissible if
#' it has been tried, is not eliminated, and
#' \deqn{P(p_T > \phi \mid D) \le \mathtt{cutoff\_tox}
#' \quad\text{and}\quad P(p_E < \phi_E \mid D) \le \mathtt{cutoff\_eff},}
#' with \eqn{\phi} = `target` and \eqn{\phi_E} = `min_eff`. If no dose is
#' admissible the trial stops. The trial also stops when some dose has
#' `n_cap` patients, or after `n_cohorts` cohorts.
#'
#' **OBD.** At the end, the OBD is the admissible dose with the largest
#' \eqn{\bar U} (lowest dose on ties); none if no dose is admissible.
#'
#' **Defaults and their sources.** The two-stage structure, the utility over
#' the four joint outcomes, the Dirichlet-multinomial posterior and the
#' admissibility rules are the published design's (Zhou, Lee and Yuan 2019).
#' The default values are not all taken from that paper:
#' * `utility = c(60, 100, 0, 40)`: 100 for a response without DLT, 0 for a
#'   DLT without response, and 60 and 40 for the mixed outcomes, the scores
#'   BOIN12 uses by default (Lin et al. 2020); the package's choice for
#'   uBOIN, to be set with the trial's clinicians;
#' * `prior_count = 0.5`: the package's choice, which makes both marginal
#'   priors uniform (Beta(1, 1));
#' * `cutoff_tox = 0.95` and `cutoff_eff = 0.9`: the admissibility cut-offs
#'   BOIN12 uses (Lin et al. 2020), the package's choice for uBOIN;
#' * `cutoff_eli = 0.95` and `p_saf`, `p_tox` of 0.6 and 1.4 times the
#'   target: BOIN's (Liu and Yuan 2015);
#' * `n_stage1 = 9` and `n_cap = 100` (no cap): the package's choices; set
#'   them from the trial's sample size.
#'
#' The design object holds the tables (`tables`): `b_e`, `b_d` and `b_elim`
#' by number of patients \eqn{n = 1, \dots, N}, and the two-way tables
#' `elim_table`, `tox_reject` (by \eqn{n}, \eqn{x_T}) and `eff_reject` (by
#' \eqn{n} and the number of non-responders \eqn{n - x_E}) with entry
#' \eqn{(n, x)} at position \eqn{n(N + 1) + x + 1}, where
#' \eqn{N = \min(} `n_cap + cohort_size - 1`, `n_cohorts * cohort_size`\eqn{)}
#' is the most patients a dose can hold.
#'
#' @param target Target (highest acceptable) DLT rate \eqn{\phi}.
#' @param min_eff Lowest acceptable response rate \eqn{\phi_E}.
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param n_stage1 Stage 2 starts once some dose has this many patients.
#' @param n_cap The trial stops once some dose has this many patients (the
#'   default 100 effectively switches the rule off).
#' @param utility Scores of the four outcomes, in the order DLT and response,
#'   response without DLT, DLT without response, neither; each in 0..100.
#' @param prior_count The Dirichlet prior count \eqn{m} added to each outcome.
#' @param p_saf,p_tox See [boin_boundaries()]; default 0.6 and 1.4 times the
#'   target.
#' @param cutoff_eli Posterior probability cut-off for elimination in stage 1.
#' @param cutoff_tox Posterior probability cut-off above which a dose is too
#'   toxic to be admissible.
#' @param cutoff_eff Posterior probability cut-off above which a dose is
#'   futile.
#' @return An object of class `c("uboin_design", "dw_design")`.
#' @references Zhou Y, Lee JJ, Yuan Y (2019). A utility-based Bayesian optimal
#'   interval (U-BOIN) phase I/II design to identify the optimal biological
#'   dose for targeted and immune therapies. *Statistics in Medicine*.
#'
#'   Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian optimal
#'   interval phase I/II trial design for utility-based dose finding in
#'   immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @seealso [simulate_oc.uboin_design()], [select_obd.uboin_design()],
#'   [uboin_outcome_prob()].
#' @examples
#' d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 15, n_stage1 = 9, n_cap = 21)
#' d
#' @export
uboin_design <- function(target, min_eff, n_cohorts, cohort_size = 3, start_dose = 1,
                         n_stage1 = 9, n_cap = 100, utility = c(60, 100, 0, 40),
                         prior_count = 0.5, p_saf = 0.6 * target, p_tox = 1.4 * target,
                         cutoff_eli = 0.95, cutoff_tox = 0.95, cutoff_eff = 0.9) {
  stage1_default <- if (missing(n_stage1)) " (the default)" else ""
  check_prob(target, "target")
  check_prob(min_eff, "min_eff")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 1000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 100)
  if (n_cohorts * cohort_size > 1000) {
    dw_abort(sprintf(paste0("`n_cohorts` * `cohort_size` must be at most 1000 patients, ",
                            "not %d."), n_cohorts * cohort_size))
  }
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_stage1 <- check_count(n_stage1, "n_stage1", 1)
  n_cap <- check_count(n_cap, "n_cap", 1)
  utility <- uboin_check_utility(utility)
  check_number(prior_count, "prior_count", 0, 100, open = c(TRUE, FALSE))
  if (n_stage1 > n_cohorts * cohort_size) {
    dw_abort(sprintf(paste0("`n_stage1` must be at most the design's sample size of %d patients ",
                            "(`n_cohorts` times `cohort_size`), or stage 2 never starts; not %d%s."),
                     n_cohorts * cohort_size, n_stage1, stage1_default))
  }
  if (n_stage1 >= n_cap) {
    dw_abort(sprintf(paste0("`n_stage1` must be below `n_cap` (%d): the trial stops once a dose ",
                            "has `n_cap` patients, so stage 2 would never start; not %d%s."),
                     n_cap, n_stage1, stage1_default))
  }
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_prob(cutoff_tox, "cutoff_tox")
  check_prob(cutoff_eff, "cutoff_eff")

  N <- uboin_table_size(n_cohorts, cohort_size, n_cap)
  tables <- uboin_tables(target, min_eff, prior_count, lambda[["lambda_e"]],
                         lambda[["lambda_d"]], cutoff_eli, cutoff_tox, cutoff_eff, N)
  n3 <- seq_len(N)[seq_len(N) >= 3]
  if (any(tables$b_elim[n3] == 0L & 1 - stats::pbeta(target, 1, n3 + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a dose without DLTs is never ",
                            "eliminated; %s with target %s is not."), format(cutoff_eli),
                     format(target)))
  }
  n <- seq_len(N)
  if (any(uboin_prob_too_toxic(target, prior_count, n, 0) > cutoff_tox)) {
    dw_abort(sprintf(paste0("`cutoff_tox` must be high enough that a dose without DLTs is never ",
                            "too toxic; %s with target %s is not."), format(cutoff_tox),
                     format(target)))
  }
  if (any(uboin_prob_futile(min_eff, prior_count, n, n) > cutoff_eff)) {
    dw_abort(sprintf(paste0("`cutoff_eff` must be high enough that a dose where every patient ",
                            "responded is never futile; %s with min_eff %s is not."),
                     format(cutoff_eff), format(min_eff)))
  }
  dw_seal(structure(
    list(name = "uBOIN", target = target, min_eff = min_eff, n_cohorts = n_cohorts,
         cohort_size = cohort_size, start_dose = start_dose, n_stage1 = n_stage1,
         n_cap = n_cap, utility = utility, prior_count = prior_count, p_saf = p_saf,
         p_tox = p_tox, lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         cutoff_eli = cutoff_eli, cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff,
         tables = tables),
    class = c("uboin_design", "dw_design")))
}

uboin_check_utility <- function(utility) {
  ok <- is.numeric(utility) && is.null(dim(utility)) && length(utility) == 4L &&
    !anyNA(utility) && all(is.finite(utility)) && all(utility >= 0 & utility <= 100)
  if (!ok) {
    dw_fail("utility", paste("a numeric vector of 4 scores between 0 and 100 (DLT and response,",
                             "response without DLT, DLT without response, neither)"), utility)
  }
  if (all(utility == 0)) {
    dw_abort(paste0("`utility` must give some outcome a positive score, not 0 to all four: ",
                    "every dose would then be worth nothing."))
  }
  as.numeric(unname(utility))
}

# The per-n decision table as protocols print it.
uboin_decision_matrix <- function(design, n_show) {
  tab <- design$tables
  N <- tab$n_max
  k <- seq_len(n_show)
  first_hit <- function(table, n, xs) {
    hit <- xs[uboin_cell(table, N, n, xs) == 1L]
    if (length(hit)) hit[1] else NA_integer_
  }
  too_toxic <- vapply(k, function(n) first_hit(tab$tox_reject, n, 0:n), 0L)
  # Futile if responses <= n - (smallest number of non-responders that is futile).
  futile <- vapply(k, function(n) {
    r <- first_hit(tab$eff_reject, n, 0:n)
    if (is.na(r)) NA_integer_ else as.integer(n - r)
  }, 0L)
  elim <- tab$b_elim[k]
  m <- rbind(tab$b_e[k], tab$b_d[k], ifelse(elim > 0L, elim, NA_integer_), too_toxic, futile)
  m[2, m[2, ] > k] <- NA_integer_
  dimnames(m) <- list(c("Escalate if # of DLTs <=", "De-escalate if # of DLTs >=",
                        "Eliminate if # of DLTs >= (stage 1)", "Too toxic if # of DLTs >=",
                        "Futile if # of responses <="), k)
  m
}

#' @rdname uboin_design
#' @param x A `uboin_design`.
#' @param n_show Largest number of patients shown in the decision table.
#' @param ... Unused.
#' @export
print.uboin_design <- function(x, n_show = min(x$tables$n_max, 24L), ...) {
  n_show <- check_count(n_show, "n_show", 1, x$tables$n_max)
  cat("uBOIN design (utility-based two-stage BOIN, phase I/II)\n")
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s; lowest acceptable response rate %s\n",
              format(x$target), format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4)),
              format(x$min_eff)))
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d\n", x$n_cohorts, x$cohort_size,
              x$start_dose))
  cat(sprintf(paste0("  Stage 1: BOIN (lambda_e = %.4f, lambda_d = %.4f) until a dose has %d ",
                     "patients\n"), x$lambda_e, x$lambda_d, x$n_stage1))
  cat(sprintf(paste0("           eliminate a dose (and higher doses) if ",
                     "P(DLT rate > %s | data) > %s\n"), format(x$target), format(x$cutoff_eli)))
  cat("  Stage 2: explore above the highest tried dose while its DLTs allow escalation,\n")
  cat("           otherwise treat at the admissible dose with the highest posterior mean utility\n")
  cat(sprintf(paste0("  Admissible: P(DLT rate > %s | data) <= %s and ",
                     "P(response rate < %s | data) <= %s\n"),
              format(x$target), format(x$cutoff_tox), format(x$min_eff), format(x$cutoff_eff)))
  cat(sprintf("  Stop once a dose has %d patients\n", x$n_cap))
  m <- x$prior_count
  cat(sprintf("  Prior: Dirichlet(%s, %s, %s, %s) on the four outcomes\n", format(m), format(m),
              format(m), format(m)))
  cat("\nUtility of each outcome\n")
  u <- matrix(x$utility[c(2, 1, 4, 3)], 2, 2,
              dimnames = list(c("No DLT", "DLT"), c("Response", "No response")))
  print(u)
  cat("\nDecision table by number of patients treated at a dose\n")
  cat("(NA: the decision is not possible with that many patients)\n")
  print(uboin_decision_matrix(x, n_show), na.print = "NA")
  invisible(x)
}

#' Outcome probabilities of a uBOIN scenario
#'
#' Joint probabilities of the four outcomes (DLT and response, response
#' without DLT, DLT without response, neither) at each dose from the marginal
#' DLT rate \eqn{\pi_T} and response rate \eqn{\pi_E}, joined by the Gumbel
#' (Farlie-Gumbel-Morgenstern) model used by Thall and Cook (2004): for
#' \eqn{a, b \in \{0, 1\}},
#' \deqn{\pi_{a,b} = \pi_T^a (1-\pi_T)^{1-a} \pi_E^b (1-\pi_E)^{1-b} +
#'   (-1)^{a+b} \pi_T(1-\pi_T)\pi_E(1-\pi_E) \frac{e^\psi - 1}{e^\psi + 1}.}
#' \eqn{\psi = 0} gives independence, \eqn{\psi > 0} positive association.
#' The association term is at most \eqn{\pi_T(1-\pi_T)\pi_E(1-\pi_E)} in
#' size, so every \eqn{\pi_{a,b}} is non-negative, the four sum to 1 and
#' the marginals are kept for every \eqn{\psi}.
#'
#' @param true_tox True DLT rate of each dose, lowest first.
#' @param true_eff True response rate of each dose.
#' @param psi Association parameter \eqn{\psi} (a single finite number).
#' @return A numeric matrix with one row per dose and the four outcome
#'   columns, each row summing to 1.
#' @references Thall PF, Cook JD (2004). Dose-finding based on
#'   efficacy-toxicity trade-offs. *Biometrics*, 60(3), 684-693.
#'
#'   Zhou Y, Lee JJ, Yuan Y (2019). A utility-based Bayesian optimal interval
#'   (U-BOIN) phase I/II design to identify the optimal biological dose for
#'   targeted and immune therapies. *Statistics in Medicine*.
#' @examples
#' uboin_outcome_prob(c(0.05, 0.15, 0.3), c(0.2, 0.4, 0.5), psi = 0.5)
#' @export
uboin_outcome_prob <- function(true_tox, true_eff, psi = 0) {
  true_tox <- check_prob_vector(true_tox, "true_tox")
  true_eff <- check_prob_vector(true_eff, "true_eff", length(true_tox))
  check_number(psi, "psi")
  pt <- true_tox
  pe <- true_eff
  a <- pt * (1 - pt) * pe * (1 - pe) * (exp(psi) - 1) / (exp(psi) + 1)
  if (!is.finite(exp(psi))) a <- pt * (1 - pt) * pe * (1 - pe)
  p <- cbind(pt * pe + a, (1 - pt) * pe - a, pt * (1 - pe) - a, (1 - pt) * (1 - pe) + a)
  p[p < 0] <- 0  # rounding only: the exact values are non-negative
  dimnames(p) <- list(paste("Dose", seq_along(pt)), uboin_categories)
  uboin_check_outcome_prob(p, "the outcome probabilities")
}

# A J x 4 matrix of outcome probabilities: non-negative, each row summing to 1.
uboin_check_outcome_prob <- function(p, name = "outcome_prob") {
  ok <- is.numeric(p) && is.matrix(p) && ncol(p) == 4L && nrow(p) >= 1L && !anyNA(p) &&
    all(is.finite(p)) && all(p >= 0 & p <= 1)
  if (!ok) {
    dw_fail(name, paste("a numeric matrix of probabilities in [0, 1] with one row per dose and",
                        "4 columns (DLT and response, response without DLT, DLT without",
                        "response, neither)"), p)
  }
  s <- rowSums(p)
  bad <- which(abs(s - 1) > 1e-8)
  if (length(bad)) {
    dw_abort(sprintf("Each row of `%s` must sum to 1, but row %d sums to %s.", name, bad[1],
                     format(s[bad[1]], digits = 7)))
  }
  storage.mode(p) <- "double"
  p
}

uboin_stop_labels <- c(
  "0" = "all cohorts treated",
  "1" = "a dose reached n_cap patients",
  "2" = "lowest dose eliminated as too toxic",
  "3" = "stage 2 found no admissible dose"
)

uboin_reason_labels <- c(
  "1" = "lowest dose eliminated as too toxic",
  "2" = "no admissible dose"
)

# Patients, DLTs and responses per trial and dose from the (trial, dose, outcome) counts.
uboin_margins <- function(n_outcome) {
  d <- dim(n_outcome)[1:2]
  # Each outcome's block of the array as a trials x doses matrix; sums of temporaries reuse their
  # memory, so the margins take few copies of the counts.
  slice <- function(k) {
    s <- n_outcome[, , k, drop = FALSE]
    dim(s) <- d
    s
  }
  both <- slice(1L)
  eff_only <- slice(2L)
  tox_only <- slice(3L)
  n_eff <- both + eff_only
  n_tox <- both + tox_only
  list(n_pts = n_eff + tox_only + slice(4L), n_tox = n_tox, n_eff = n_eff)
}

#' Operating characteristics of a uBOIN design
#'
#' Simulates `n_sims` trials of the design (see [uboin_design()]) and selects
#' each trial's OBD. The scenario is either the matrix of the four outcome
#' probabilities per dose (`outcome_prob`), or the marginal DLT and response
#' rates (`true_tox`, `true_eff`) joined by the Gumbel model with association
#' `psi` (see [uboin_outcome_prob()]).
#'
#' Each patient's outcome takes one uniform: the first outcome whose running
#' sum of probabilities exceeds it. The summary reports, per dose, the true
#' rates and mean utility \eqn{\sum_k \pi_k u_k}, the percentage of trials
#' selecting it as OBD, and the mean numbers of patients, DLTs and responses;
#' why trials stopped; and the percentage of trials that reached stage 2.
#'
#' @param design A `uboin_design`.
#' @param outcome_prob Matrix with one row per dose and four columns: the
#'   probabilities of DLT and response, response without DLT, DLT without
#'   response, and neither; each row sums to 1.
#' @param true_tox,true_eff Marginal DLT and response rates per dose (instead
#'   of `outcome_prob`).
#' @param psi Association of DLT and response in the Gumbel model.
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was; without it the simulation
#'   continues the caller's stream.
#' @param progress Show a progress bar (on by default in interactive sessions).
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `uboin_oc`. With `keep_trials = TRUE`
#'   its `trials` element holds `n_outcome` (trials x doses x outcomes),
#'   `n_pts`, `n_tox`, `n_eff`, `eliminated`, `cohorts_used`, `stage2`,
#'   `stop_code`, `obd`, `reason`, `utility` and `admissible`.
#' @references Zhou Y, Lee JJ, Yuan Y (2019). A utility-based Bayesian optimal
#'   interval (U-BOIN) phase I/II design to identify the optimal biological
#'   dose for targeted and immune therapies. *Statistics in Medicine*.
#' @examples
#' d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 15, n_stage1 = 9, n_cap = 21)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.1, 0.2, 0.35), true_eff = c(0.1, 0.3, 0.5, 0.5),
#'                   n_sims = 500, seed = 1)
#' oc
#' @export
simulate_oc.uboin_design <- function(design, outcome_prob = NULL, true_tox = NULL,
                                     true_eff = NULL, psi = 0, n_sims = 10000, seed = NULL,
                                     progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  check_design(design, "uboin_design", "uboin_design")
  if (!is.null(outcome_prob)) {
    if (!is.null(true_tox) || !is.null(true_eff)) {
      dw_abort("Give either `outcome_prob` or `true_tox` and `true_eff`, not both.")
    }
    prob <- uboin_check_outcome_prob(outcome_prob)
  } else {
    if (is.null(true_tox) || is.null(true_eff)) {
      dw_abort("Give the scenario as `outcome_prob`, or as both `true_tox` and `true_eff`.")
    }
    prob <- uboin_outcome_prob(true_tox, true_eff, psi)
  }
  J <- nrow(prob)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "the scenario")
  tab <- design$tables
  prob_native <- unname(prob)
  truth <- list(`True DLT rate` = prob[, 1] + prob[, 3],
                `True response rate` = prob[, 1] + prob[, 2],
                `True utility` = as.vector(prob %*% design$utility))
  plan <- oc_plan(
    design, "uBOIN", truth = truth,
    run = function(n, seed) {
      trials <- uboin_simulate_cpp(n, prob_native, design$n_cohorts, design$cohort_size,
                                   design$start_dose, design$n_stage1, design$n_cap,
                                   design$utility, design$prior_count, tab$n_max,
                                   tab$elim_table, tab$tox_reject, tab$eff_reject, tab$b_e,
                                   tab$b_d)
      sel <- uboin_select_cpp(trials$n_outcome, trials$eliminated, design$utility,
                              design$prior_count, tab$n_max, tab$tox_reject, tab$eff_reject)
      # No OBD: reason 1 when the lowest dose was eliminated as too toxic, else 2.
      reason <- is.na(sel$obd) * (2L - (trials$stop_code == 2L))
      c(trials, uboin_margins(trials$n_outcome),
        list(obd = sel$obd, reason = reason, utility = sel$utility, admissible = sel$admissible))
    },
    measure = function(trials) {
      list(selected = trials$obd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, DLTs = trials$n_tox,
                           Responses = trials$n_eff),
           overall = list(`Sample size` = "Patients"),
           sums = list(stage2 = trials$stage2))
    },
    no_select_labels = uboin_reason_labels, stop_labels = uboin_stop_labels,
    selection_name = "OBD", extra = list(outcome_prob = prob),
    chunk_size = dw_stream_chunk_size(4 * J),
    finish = function(oc, tally) {
      st <- oc_pct_se(tally$sums$stage2$s1, tally$n)
      oc$extra$stage2 <- c(st$pct, st$se)
      oc
    },
    class = "uboin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' @export
print.uboin_oc <- function(x, digits = 1, ...) {
  NextMethod()
  cat(sprintf("Trials reaching stage 2: %s%%\n", fmt_est(x$extra$stage2[1], x$extra$stage2[2],
                                                        digits)))
  invisible(x)
}

#' Select the OBD of a uBOIN trial
#'
#' Computes, from the outcome counts of one trial, each dose's posterior mean
#' utility, the posterior probabilities behind admissibility, and the optimal
#' biological dose: the admissible dose with the largest posterior mean
#' utility, lowest dose on ties (see [uboin_design()] for the formulas).
#'
#' The trial applies its elimination rule in stage 1 only. Pass the doses the
#' trial eliminated as `eliminated`; by default the elimination rule is
#' applied to the final counts, from the lowest dose upwards (a dose whose
#' counts meet the rule is eliminated with every higher dose).
#'
#' @param design A `uboin_design`.
#' @param n_outcome Matrix of counts with one row per dose and four columns:
#'   patients with DLT and response, response without DLT, DLT without
#'   response, and neither.
#' @param eliminated Logical vector: the doses eliminated during the trial
#'   (`NULL`: by the elimination rule on the final counts).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `uboin_obd` with the selected dose (`obd`, `NA`
#'   if none), the reason, and a per-dose table of counts, rates, utilities,
#'   posterior probabilities and admissibility.
#' @references Zhou Y, Lee JJ, Yuan Y (2019). A utility-based Bayesian optimal
#'   interval (U-BOIN) phase I/II design to identify the optimal biological
#'   dose for targeted and immune therapies. *Statistics in Medicine*.
#' @examples
#' d <- uboin_design(target = 0.3, min_eff = 0.25, n_cohorts = 15, n_stage1 = 9, n_cap = 21)
#' counts <- rbind(c(0, 1, 0, 5), c(1, 5, 1, 5), c(3, 6, 2, 1), c(1, 1, 1, 0))
#' select_obd(d, counts)
#' @export
select_obd.uboin_design <- function(design, n_outcome, eliminated = NULL, ...) {
  check_dots(...)
  cnt <- uboin_check_counts(n_outcome)
  J <- nrow(cnt)
  n <- rowSums(cnt)
  x_t <- cnt[, 1] + cnt[, 3]
  x_e <- cnt[, 1] + cnt[, 2]
  N <- max(design$tables$n_max, n)
  tab <- if (N == design$tables$n_max) design$tables else
    uboin_tables(design$target, design$min_eff, design$prior_count, design$lambda_e,
                 design$lambda_d, design$cutoff_eli, design$cutoff_tox, design$cutoff_eff, N)
  if (is.null(eliminated)) {
    hit <- n >= 1L & uboin_cell(tab$elim_table, N, n, x_t) == 1L
    eliminated <- seq_len(J) >= if (any(hit)) which(hit)[1] else J + 1L
  } else if (!(is.logical(eliminated) && is.null(dim(eliminated)) &&
               length(eliminated) == J && !anyNA(eliminated))) {
    dw_fail("eliminated", sprintf("a logical vector of length %d (one value per dose) without NA",
                                  J), eliminated)
  }
  sel <- uboin_select_cpp(array(cnt, c(1L, J, 4L)), matrix(eliminated, nrow = 1L),
                          design$utility, design$prior_count, N, tab$tox_reject,
                          tab$eff_reject)
  tried <- n > 0
  m <- design$prior_count
  table <- data.frame(dose = seq_len(J), n_pts = n, n_tox = x_t, n_eff = x_e,
                      dlt_rate = ifelse(tried, x_t / pmax(n, 1), NA_real_),
                      response_rate = ifelse(tried, x_e / pmax(n, 1), NA_real_),
                      utility = as.vector(sel$utility),
                      p_too_toxic = uboin_prob_too_toxic(design$target, m, n, x_t),
                      p_futile = uboin_prob_futile(design$min_eff, m, n, x_e),
                      eliminated = eliminated, admissible = as.vector(sel$admissible))
  reason <- if (!is.na(sel$obd)) "an OBD was selected" else if (eliminated[1])
    "the lowest dose is eliminated as too toxic" else "no dose is admissible"
  structure(list(obd = sel$obd, reason = reason, table = table, target = design$target,
                 min_eff = design$min_eff, design_name = "uBOIN"),
            class = "uboin_obd")
}

#' @export
print.uboin_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBD selection (target DLT rate %s, lowest acceptable response rate %s)\n",
              x$design_name, format(x$target), format(x$min_eff)))
  if (is.na(x$obd)) {
    cat(sprintf("No OBD selected: %s.\n\n", x$reason))
  } else {
    cat(sprintf("Selected OBD: dose %d\n\n", x$obd))
  }
  dw_print_table(x$table, digits)
  cat("p_too_toxic = P(DLT rate > target | data); p_futile = P(response rate < min_eff | data)\n")
  invisible(x)
}
