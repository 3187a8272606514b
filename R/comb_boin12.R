# Combination BOIN12: the utility-based phase I/II design for two drugs given together, on a grid
# of dose combinations. Design and tables, operating characteristics, the OBDC selection of one real
# trial and the next combination of a running trial (the rules themselves are in
# rules-comb_boin12.R).

cb12_stop_labels <- c(
  "0" = "no admissible combination",
  "1" = "n_earlystop patients reached at a combination",
  "2" = "all cohorts treated",
  "3" = "strict stop: no admissible combination nearby"
)

cb12_reason_labels <- c(
  "1" = "trial stopped without an admissible combination",
  "2" = "no admissible combination within the MTD limit"
)

# Acceptability tables of the design for counts up to n_max: BOIN12's tables, and the toxicity
# table of combination (1, 1) with its own cut-off.
cb12_tables <- function(target, eff_min, cutoff_tox, cutoff_tox_lowest, cutoff_eff, n_max) {
  tab <- boin12_tables(target, eff_min, cutoff_tox, cutoff_eff, n_max)
  low <- boin12_tables(target, eff_min, cutoff_tox_lowest, cutoff_eff, n_max)
  tab$lowest_tox_ok <- low$tox_ok
  tab$lowest_elim <- low$elim
  tab
}

cb12_design_tables <- function(design, n_max) {
  cb12_tables(design$target, design$eff_min, design$cutoff_tox, design$cutoff_tox_lowest,
              design$cutoff_eff, n_max)
}

# Covariate of a drug's levels in the response model: its doses rescaled to mean 0 and standard
# deviation 0.5 (0 for a single level).
cb12_covariate <- function(dose) {
  if (length(dose) == 1L) return(0)
  0.5 * (dose - mean(dose)) / stats::sd(dose)
}

# Doses of a drug's levels: strictly increasing finite numbers, one per level.
cb12_check_doses <- function(x, name, levels, drug) {
  ok <- is.numeric(x) && is.null(dim(x)) && length(x) == levels && !anyNA(x) &&
    all(is.finite(x)) && (levels == 1L || all(diff(x) > 0))
  if (!ok) {
    dw_fail(name, sprintf(
      "a strictly increasing numeric vector of %d %s (one per level of drug %s)", levels,
      if (levels == 1L) "dose" else "doses", drug), x)
  }
  as.numeric(x)
}

#' Combination BOIN12 design for two drugs
#'
#' Sets up the BOIN12 design (Lin et al. 2020) for two drugs given together,
#' on a grid of `n_dose_a` levels of drug A (rows) by `n_dose_b` levels of
#' drug B (columns), and computes the tables it runs on. Each patient's DLT
#' and response are scored as in [boin12_design()]: 100 for a response without
#' DLT, 0 for a DLT without response, `u00` for neither and `u11` for both;
#' the **desirability** of a combination with \eqn{n} patients and
#' quasi-event count \eqn{x} (the sum of its patients' scores over 100) is
#' \eqn{P(U > u_b \mid data)} for its standardized utility \eqn{U \sim}
#' Beta(`prior_a` \eqn{+ x}, `prior_b` \eqn{+ n - x}).
#'
#' **Admissible combinations.** With at least 3 patients, a combination is
#' too toxic if \eqn{P(p_T > \phi_T \mid data) >} `cutoff_tox` (for the lowest
#' combination (1, 1): `cutoff_tox_lowest`); it is then eliminated together
#' with every combination at least as high in both drugs, as in combination
#' BOIN (Lin and Yin 2017). A combination is futile if
#' \eqn{P(p_E < \phi_E \mid data) >} `cutoff_eff`, which removes only that
#' combination. Both rules use Beta(1, 1) priors and are stored as
#' acceptability tables.
#'
#' **Next combination**, after each cohort at the current combination
#' \eqn{(a, b)} with observed DLT rate \eqn{\hat p}, \eqn{\lambda_e} and
#' \eqn{\lambda_d} being BOIN's boundaries for `target` ([boin_boundaries()]):
#' 1. if \eqn{\hat p \ge \lambda_d}: the admissible combinations
#'    \eqn{(a', b') \ne (a, b)} with \eqn{a' \le a} and \eqn{b' \le b} of the
#'    highest total level are the candidates; with none, the trial stays if
#'    \eqn{(a, b)} is admissible (stops with `strict_stop`, unless at (1, 1));
#' 2. otherwise the candidates are \eqn{(a, b)} and its admissible
#'    neighbours one level lower or higher in one drug; the higher ones are left
#'    out when \eqn{\hat p > \lambda_e} with at least `n_hold` patients at
#'    \eqn{(a, b)};
#' 3. with no candidate (and without `strict_stop`), the nearest admissible
#'    combinations (grid distance, then lowest total level) are the candidates;
#' 4. the candidate of highest desirability is chosen. Exactly equal
#'    desirabilities go to the highest total level; a tie that remains (or,
#'    with `random_tiebreak`, any tie) is broken by one uniform draw among the
#'    tied combinations ordered by total level, then level of drug A;
#' 5. once `n_earlystop` patients have been treated at the current
#'    combination the trial stops if the decision is to stay (or whatever it
#'    is, with `earlystop_regardless`). The trial also stops when no
#'    combination is admissible.
#'
#' **OBDC selection** (see [select_obd.comb_boin12_design()]): the DLT
#' probabilities are estimated by bivariate isotonic regression of the
#' shrunken rates \eqn{(y + 0.05)/(n + 0.1)} with weights \eqn{n + 0.1},
#' non-decreasing in both drugs; the response probabilities by the observed
#' proportions or, with `resp_model = "logistic"`, by the posterior mean of a
#' Bayesian logistic regression
#' \deqn{\mathrm{logit}\, p_E = \beta_1 + \beta_2 u + \beta_3 v + \beta_4 u^2 + \beta_5 v^2,}
#' where \eqn{u} and \eqn{v} are the doses of drug A and drug B rescaled to
#' mean 0 and standard deviation 0.5, with independent Cauchy priors of scale
#' `scale_intercept` for \eqn{\beta_1} and `scale_coef` for the others (the
#' weakly informative default of Gelman et al. 2008, who also recommend that
#' rescaling). The posterior mean is computed by adaptive importance
#' sampling: a multivariate t proposal with `t_df` degrees of freedom starts at
#' the posterior mode and its Laplace (normal) approximation, and is moved
#' `is_iterations` times to the weighted mean and covariance of its `n_draws`
#' draws. The MTD combination is the treated combination whose DLT estimate,
#' nudged up by \eqn{10^{-5}} per level, is closest to `target`. Among the
#' admissible treated combinations within the MTD limit (`mtd_limit =
#' "overall"`: no higher drug B level than the MTD's and, up to it, no higher
#' drug A level; `"per_b_level"`: in each level of drug B, no higher drug A
#' level than that level's own MTD), the OBDC has the highest estimated
#' utility \eqn{u_{00}(1-p_T)(1-p_E) + 100 p_E(1-p_T) + u_{11} p_T p_E}; values
#' within \eqn{10^{-6}} go to the lowest total level.
#'
#' **Defaults.** `u11 = 60`, `u00 = 40`, `cutoff_tox = 0.95`, `cutoff_eff =
#' 0.9` and the Beta(1, 1) utility prior are those of BOIN12 (Lin et al.
#' 2020); `p_saf` and `p_tox` those of BOIN (Liu and Yuan 2015); the Cauchy
#' scales 10 and 2.5 and the rescaling of the doses follow Gelman et al.
#' (2008). The package's own choices, not taken from a publication: the
#' lowest combination's cut-off equal to `cutoff_tox`, the overall MTD limit,
#' 1000 importance-sampling draws, a t proposal with 4 degrees of freedom and
#' 2 adaptation passes.
#'
#' @param target Target (highest acceptable) DLT rate \eqn{\phi_T}.
#' @param eff_min Lowest acceptable response rate \eqn{\phi_E}.
#' @param n_dose_a,n_dose_b Number of levels of drug A (rows of the grid) and
#'   of drug B (columns).
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_combo Starting combination `c(a, b)`.
#' @param u11,u00 Scores (0 to 100) of a DLT with a response and of neither.
#' @param utility_bench Benchmark standardized utility \eqn{u_b} (`NULL`: the
#'   default of [boin12_design()]).
#' @param prior_a,prior_b Shapes of the Beta prior of the standardized utility.
#' @param cutoff_tox Posterior probability above which a combination is too
#'   toxic.
#' @param cutoff_tox_lowest The same for the lowest combination (1, 1).
#' @param cutoff_eff Posterior probability above which a combination is futile.
#' @param p_saf,p_tox See [boin_boundaries()].
#' @param n_earlystop Patients at the current combination from which the
#'   trial may stop early; 0 switches the rule off.
#' @param earlystop_regardless Stop at `n_earlystop` whatever the decision.
#' @param n_hold Patients at the current combination from which an observed
#'   DLT rate above \eqn{\lambda_e} forbids escalating either drug.
#' @param random_tiebreak Break every tie of desirabilities at random
#'   (otherwise ties go to the highest total level first).
#' @param strict_stop Stop the trial where the rules find no admissible
#'   combination among those they look at, instead of moving to the nearest
#'   admissible one.
#' @param resp_model Response estimate of the OBDC selection: `"logistic"`
#'   (the Bayesian logistic model above) or `"observed"` (the observed
#'   proportions).
#' @param mtd_limit `"overall"` or `"per_b_level"`, as described above.
#' @param dose_a,dose_b Doses (or any strictly increasing values) of the
#'   levels of drug A and drug B in the response model (default: the level
#'   numbers).
#' @param scale_intercept,scale_coef Cauchy prior scales of the intercept and
#'   of the other coefficients.
#' @param n_draws Importance-sampling draws.
#' @param t_df Degrees of freedom of the t proposal.
#' @param is_iterations Adaptation passes of the proposal.
#' @return An object of class `c("comb_boin12_design", "dw_design")`.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Lin R, Yin G (2017). Bayesian optimal interval design for dose finding in
#'   drug-combination trials. *Statistical Methods in Medical Research*,
#'   26(5), 2155-2167. \doi{10.1177/0962280215594494}
#'
#'   Gelman A, Jakulin A, Pittau MG, Su YS (2008). A weakly informative default
#'   prior distribution for logistic and other regression models. *The Annals
#'   of Applied Statistics*, 2(4), 1360-1383. \doi{10.1214/08-AOAS191}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 3, n_dose_b = 3,
#'                         n_cohorts = 12)
#' d
#' @export
comb_boin12_design <- function(target, eff_min, n_dose_a, n_dose_b, n_cohorts, cohort_size = 3,
                               start_combo = c(1, 1), u11 = 60, u00 = 40, utility_bench = NULL,
                               prior_a = 1, prior_b = 1, cutoff_tox = 0.95,
                               cutoff_tox_lowest = cutoff_tox, cutoff_eff = 0.9,
                               p_saf = 0.6 * target, p_tox = 1.4 * target, n_earlystop = 100,
                               earlystop_regardless = FALSE, n_hold = 6,
                               random_tiebreak = FALSE, strict_stop = FALSE,
                               resp_model = c("logistic", "observed"),
                               mtd_limit = c("overall", "per_b_level"), dose_a = NULL,
                               dose_b = NULL, scale_intercept = 10, scale_coef = 2.5,
                               n_draws = 1000, t_df = 4, is_iterations = 2) {
  # BOIN12's own settings are checked, and its tables computed, by boin12_design().
  b12 <- boin12_design(target = target, eff_min = eff_min, n_cohorts = n_cohorts,
                       cohort_size = cohort_size, u11 = u11, u00 = u00,
                       utility_bench = utility_bench, prior_a = prior_a, prior_b = prior_b,
                       cutoff_tox = cutoff_tox, cutoff_eff = cutoff_eff, p_saf = p_saf,
                       p_tox = p_tox, n_earlystop = n_earlystop,
                       earlystop_regardless = earlystop_regardless, n_hold = n_hold,
                       random_tiebreak = random_tiebreak, strict_stop = strict_stop)
  n_dose_a <- check_count(n_dose_a, "n_dose_a", 1, 100)
  n_dose_b <- check_count(n_dose_b, "n_dose_b", 1, 100)
  start_combo <- comb_check_combo(start_combo, "start_combo", n_dose_a, n_dose_b)
  check_prob(cutoff_tox_lowest, "cutoff_tox_lowest")
  if ((1 - target)^(boin12_min_n_eval + 1) > cutoff_tox_lowest) {
    dw_abort(sprintf(paste0("`cutoff_tox_lowest` must be high enough that the lowest combination ",
                            "without DLTs is never judged too toxic; %s with target %s is not."),
                     format(cutoff_tox_lowest), format(target)))
  }
  if (identical(resp_model, c("logistic", "observed"))) resp_model <- "logistic"
  check_choice(resp_model, "resp_model", c("logistic", "observed"))
  if (identical(mtd_limit, c("overall", "per_b_level"))) mtd_limit <- "overall"
  check_choice(mtd_limit, "mtd_limit", c("overall", "per_b_level"))
  dose_a <- cb12_check_doses(if (is.null(dose_a)) seq_len(n_dose_a) else dose_a, "dose_a",
                             n_dose_a, "A")
  dose_b <- cb12_check_doses(if (is.null(dose_b)) seq_len(n_dose_b) else dose_b, "dose_b",
                             n_dose_b, "B")
  check_number(scale_intercept, "scale_intercept", 0, 1e6, open = c(TRUE, FALSE))
  check_number(scale_coef, "scale_coef", 0, 1e6, open = c(TRUE, FALSE))
  n_draws <- check_count(n_draws, "n_draws", 1, 1e6)
  check_number(t_df, "t_df", 0, 1e6, open = c(TRUE, FALSE))
  is_iterations <- check_count(is_iterations, "is_iterations", 0, 100)
  tables <- cb12_tables(target, eff_min, cutoff_tox, cutoff_tox_lowest, cutoff_eff,
                        b12$n_cohorts * b12$cohort_size)
  design <- b12[c("target", "eff_min", "n_cohorts", "cohort_size", "u11", "u00",
                  "utility_bench", "prior_a", "prior_b", "cutoff_tox")]
  design <- c(list(name = "Combination BOIN12"), design,
              list(cutoff_tox_lowest = cutoff_tox_lowest),
              b12[c("cutoff_eff", "p_saf", "p_tox", "lambda_e", "lambda_d", "n_earlystop",
                    "earlystop_regardless", "n_hold", "random_tiebreak", "strict_stop")],
              list(n_dose_a = n_dose_a, n_dose_b = n_dose_b, start_combo = start_combo,
                   resp_model = resp_model, mtd_limit = mtd_limit, dose_a = dose_a,
                   dose_b = dose_b,
                   covariate_a = rep(cb12_covariate(dose_a), times = n_dose_b),
                   covariate_b = rep(cb12_covariate(dose_b), each = n_dose_a),
                   scale_intercept = scale_intercept, scale_coef = scale_coef,
                   n_draws = n_draws, t_df = t_df, is_iterations = is_iterations,
                   tables = tables))
  dw_seal(structure(design, class = c("comb_boin12_design", "dw_design")))
}

#' @export
print.comb_boin12_design <- function(x, ...) {
  cat("Combination BOIN12 design for two drugs (utility-based dose finding)\n")
  cat(sprintf("  Grid: %d levels of drug A (rows) x %d levels of drug B (columns)\n",
              x$n_dose_a, x$n_dose_b))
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
  cat(sprintf(paste0("  Too toxic if P(DLT rate > %s | data) > %s%s (with the combinations ",
                     "above it in both drugs)\n"), format(x$target), format(x$cutoff_tox),
              if (x$cutoff_tox_lowest != x$cutoff_tox)
                sprintf(", > %s at (1, 1)", format(x$cutoff_tox_lowest)) else ""))
  cat(sprintf("  Futile if P(response rate < %s | data) > %s (rules from %d patients)\n",
              format(x$eff_min), format(x$cutoff_eff), boin12_min_n_eval))
  cat(sprintf("  Up to %d cohorts of %d; start at combination (%d, %d)\n", x$n_cohorts,
              x$cohort_size, x$start_combo[1], x$start_combo[2]))
  cat(sprintf("  No escalation while the DLT rate > lambda_e with %d or more patients\n",
              x$n_hold))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a combination%s\n", x$n_earlystop,
                if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  } else {
    cat("  No early stopping by sample size at a combination\n")
  }
  cat(sprintf("  Ties: %s; %s\n", if (x$random_tiebreak) "broken at random" else
    "highest total level, then at random", if (x$strict_stop) "strict stopping" else
      "fallback to the nearest admissible combination"))
  if (x$resp_model == "logistic") {
    cat(sprintf(paste0("  Response estimate: logistic model in the rescaled doses (u, v, u^2, ",
                       "v^2), Cauchy priors of scale %s (intercept) and %s;\n    posterior mean ",
                       "by adaptive importance sampling (%d draws, t proposal with %s df, %d ",
                       "adaptation passes)\n"), format(x$scale_intercept), format(x$scale_coef),
                x$n_draws, format(x$t_df), x$is_iterations))
  } else {
    cat("  Response estimate: observed proportions\n")
  }
  cat(sprintf("  MTD limit of the OBDC: %s\n", if (x$mtd_limit == "overall")
    "the overall MTD combination" else "each drug B level's own MTD"))
  n_show <- min(x$n_cohorts * x$cohort_size, max(x$n_earlystop, 3L * x$cohort_size, 9L))
  m <- boin12_decision_matrix(x, n_show)
  rownames(m)[2] <- "No escalation if # of DLTs >="
  if (x$cutoff_tox_lowest != x$cutoff_tox) {
    low <- x$tables$lowest_elim[seq_len(n_show) + 1L]
    m <- rbind(m[1:3, , drop = FALSE], `Eliminate (1, 1) if # of DLTs >=` = low,
               m[4, , drop = FALSE])
  }
  cat("\nDecision table by number of patients treated at a combination\n")
  cat("(NA: not possible with that many patients)\n")
  print(m, na.print = "NA")
  invisible(x)
}

# Arguments of the native routines that come from the design (tables possibly extended).
cb12_native_args <- function(design, tables = design$tables) {
  list(n_dose_a = design$n_dose_a, n_dose_b = design$n_dose_b,
       start_a = design$start_combo[1], start_b = design$start_combo[2],
       n_earlystop = design$n_earlystop, earlystop_regardless = design$earlystop_regardless,
       n_hold = design$n_hold, random_tiebreak = as.integer(design$random_tiebreak),
       strict_stop = as.integer(design$strict_stop), lambda_e = design$lambda_e,
       lambda_d = design$lambda_d, u00 = design$u00, u11 = design$u11,
       prior_a = design$prior_a, prior_b = design$prior_b,
       utility_bench = design$utility_bench, table_n_max = tables$n_max,
       tox_ok_table = tables$tox_ok, lowest_tox_ok_table = tables$lowest_tox_ok,
       eff_ok_table = tables$eff_ok,
       resp_source = if (design$resp_model == "logistic") 0L else 1L,
       mtd_method = if (design$mtd_limit == "per_b_level") 1L else 0L)
}

# Importance-sampling draws of the response model, from R's current stream: n_draws x 5
# standard normal variates, then n_draws chi-square variates with t_df degrees of freedom. None
# (and nothing drawn) with observed proportions.
cb12_draws <- function(design) {
  if (design$resp_model != "logistic") {
    return(list(normal = matrix(0, 0L, 5L), chisq = numeric(0)))
  }
  M <- design$n_draws
  normal <- matrix(stats::rnorm(5 * M), M, 5L)
  list(normal = normal, chisq = stats::rchisq(M, df = design$t_df))
}

# OBDC selection of the trials in the arrays (trial, a, b), through the native routine.
cb12_select <- function(design, n_arr, y_arr, r_arr, stopped, draws, tables = design$tables) {
  a <- cb12_native_args(design, tables)
  comb_boin12_select_cpp(n_arr, y_arr, r_arr, stopped, design$target, a$u00, a$u11,
                         a$table_n_max, a$tox_ok_table, a$lowest_tox_ok_table, a$eff_ok_table,
                         a$resp_source, a$mtd_method, design$covariate_a, design$covariate_b,
                         design$scale_intercept, design$scale_coef, draws$normal, draws$chisq,
                         design$t_df, design$is_iterations)
}

#' Operating characteristics of a combination BOIN12 design
#'
#' Simulates `n_sims` trials of the design and selects each trial's optimal
#' biological dose combination (OBDC), as described in
#' [comb_boin12_design()]. Outcomes follow one of two models, as in
#' [simulate_oc.boin12_design()]: correlated (give `true_eff` and `rho`) or
#' conditional (give `true_eff_tox` and `true_eff_no_tox`). Trials that stop
#' without an admissible combination (stop codes 0 and 3) select no OBDC.
#'
#' With the logistic response model, one set of importance-sampling draws
#' (`n_draws` x 5 normal and `n_draws` chi-square variates) is drawn from the
#' random stream after the trials have been simulated, and serves every
#' trial's selection; the simulated trials are therefore the same with either
#' response model. The bivariate isotonic fit of the DLT rates counts the
#' trials in which it did not converge within its iteration limit; the
#' result reports that count, and the trials in which the logistic model gave
#' no finite estimate.
#'
#' @param design A `comb_boin12_design`.
#' @param true_tox Matrix of true DLT probabilities: one row per level of
#'   drug A, one column per level of drug B.
#' @param true_eff Matrix of true response probabilities (correlated model).
#' @param rho Correlation of the latent normal variables, in \[-1, 1\]
#'   (correlated model).
#' @param true_eff_tox,true_eff_no_tox Matrices of the response probability
#'   given a DLT and given none (conditional model).
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was.
#' @param progress Show a progress bar.
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `dw_grid_oc` (class `comb_boin12_oc`):
#'   its print shows the OBDC selection percentage, mean patients, DLTs and
#'   responses as matrices over the grid with their Monte Carlo standard
#'   errors, the stopping reasons, the true response rates and utilities, and
#'   the fits that did not converge; its plot draws heat maps of the grid
#'   oriented as printed (drug A down the rows, drug B across the columns).
#'   With `keep_trials = TRUE` the `trials` element holds the per-trial arrays
#'   `n_pts`, `n_tox`, `n_resp`, `n_tox_resp`, `utility`, `resp_est`,
#'   `tox_est` (trial, drug A, drug B), and `cohorts_used`, `stop_code`,
#'   `obd_a`, `obd_b`, `mtd_a`, `mtd_b` and `reason`, and the number of
#'   trials whose isotonic fit did not converge (`not_converged`).
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Lin R, Yin G (2017). Bayesian optimal interval design for dose finding in
#'   drug-combination trials. *Statistical Methods in Medical Research*,
#'   26(5), 2155-2167. \doi{10.1177/0962280215594494}
#' @examples
#' d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                         n_cohorts = 10, resp_model = "observed")
#' tox <- rbind(c(0.05, 0.10, 0.25), c(0.10, 0.25, 0.45))
#' eff <- rbind(c(0.15, 0.30, 0.45), c(0.30, 0.45, 0.50))
#' oc <- simulate_oc(d, true_tox = tox, true_eff = eff, n_sims = 200, seed = 1)
#' oc
#' @export
simulate_oc.comb_boin12_design <- function(design, true_tox, true_eff = NULL, rho = 0,
                                           true_eff_tox = NULL, true_eff_no_tox = NULL,
                                           n_sims = 10000, seed = NULL,
                                           progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  true_tox <- comb_check_prob_matrix(true_tox, "true_tox", A, B)
  conditional <- !is.null(true_eff_tox) || !is.null(true_eff_no_tox)
  if (conditional) {
    if (!is.null(true_eff)) {
      dw_abort(paste0("Give either `true_eff` (correlated model) or `true_eff_tox` and ",
                      "`true_eff_no_tox` (conditional model), not both."))
    }
    if (is.null(true_eff_tox) || is.null(true_eff_no_tox)) {
      dw_abort("The conditional model needs both `true_eff_tox` and `true_eff_no_tox`.")
    }
    true_eff_tox <- comb_check_prob_matrix(true_eff_tox, "true_eff_tox", A, B)
    true_eff_no_tox <- comb_check_prob_matrix(true_eff_no_tox, "true_eff_no_tox", A, B)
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
    true_eff <- comb_check_prob_matrix(true_eff, "true_eff", A, B)
    check_number(rho, "rho", -1, 1)
    p_te <- matrix(boin12_joint_prob(as.vector(true_tox), as.vector(true_eff), rho), A, B)
    marginal <- true_eff
    true_eff_tox <- true_eff_no_tox <- true_eff
  }
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  a <- cb12_native_args(design)
  cohorts <- rep(as.integer(design$cohort_size), design$n_cohorts)
  model <- if (conditional) 1L else 0L
  simulate <- function(n) {
    comb_boin12_simulate_cpp(n, as.vector(true_tox), as.vector(marginal),
                             as.vector(true_eff_no_tox), as.vector(true_eff_tox), model,
                             as.numeric(rho), A, B, cohorts, a$start_a, a$start_b,
                             a$n_earlystop, a$earlystop_regardless, a$n_hold, a$random_tiebreak,
                             a$strict_stop, a$lambda_e, a$lambda_d, a$u00, a$u11, a$prior_a,
                             a$prior_b, a$utility_bench, a$table_n_max, a$tox_ok_table,
                             a$lowest_tox_ok_table, a$eff_ok_table)
  }
  plan <- cb12_grid_plan(
    design, "Combination BOIN12", true_tox, simulate, class = "comb_boin12_oc",
    extra = list(
      true_eff = matrix(as.vector(marginal), A, B),
      true_utility = matrix(boin12_utility(true_tox, marginal, p_te, design$u00, design$u11),
                            A, B),
      outcome_model = if (conditional) "conditional" else "correlated", rho = rho))
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# The oc plan of combination BOIN12 and its time-to-event form, from `simulate(n)`, the native
# simulation of n trials: each chunk's trials get their OBDC selection from the final outcomes.
# `timing(trials)`, when given, adds per-trial quantities (durations) to the overall summaries;
# `extra` holds the scenario's true values, shown with the summaries.
cb12_grid_plan <- function(design, design_name, true_tox, simulate, class, extra,
                           timing = NULL) {
  A <- nrow(true_tox)
  logistic <- design$resp_model == "logistic"
  draws <- list(normal = matrix(0, 0L, 5L), chisq = numeric(0))  # the logistic model's: prepare()
  chunk <- dw_stream_chunk_size(A * ncol(true_tox))
  # The importance-sampling draws follow every trial's draws (see cb12_prepare_draws()).
  prepare <- if (logistic) {
    cb12_prepare_draws(design, simulate, chunk, function(x) draws <<- x)
  }
  comb_grid_plan(
    design, design_name, true_tox,
    run = function(n, seed) {
      trials <- simulate(n)
      sel <- cb12_select(design, trials$n_pts, trials$n_tox, trials$n_resp,
                         trials$stop_code %in% c(0L, 3L), draws)
      for (nm in c("obd_a", "obd_b", "mtd_a", "mtd_b", "reason", "utility", "resp_est",
                   "tox_est", "not_converged")) {
        trials[[nm]] <- sel[[nm]]
      }
      trials
    },
    measure = function(trials) {
      n_flat <- comb_flat(trials$n_pts)
      # The logistic fit gives NaN (not NA) where it has no finite estimate for a treated
      # combination.
      nonfinite <- if (logistic) rowSums(n_flat > 0 & is.nan(comb_flat(trials$resp_est))) > 0
      list(selected = trials$obd_a + A * (trials$obd_b - 1L), reason = trials$reason,
           stop_code = trials$stop_code,
           per_dose = list(Patients = n_flat, DLTs = comb_flat(trials$n_tox),
                           Responses = comb_flat(trials$n_resp)),
           overall = c(list(`Sample size` = "Patients"),
                       if (!is.null(timing)) timing(trials),
                       list(`Number of patients with toxicity` = "DLTs",
                            `Number of responders` = "Responses")),
           counts = list(not_converged = trials$not_converged,
                         resp_not_finite = sum(nonfinite)))
    },
    no_select_labels = cb12_reason_labels, stop_labels = cb12_stop_labels,
    unused_stops = dw_unused_codes(design, c(earlystop = 1L, strict_stop = 3L)),
    selection_name = "OBDC", class = class, chunk_size = chunk,
    extra = c(extra, list(resp_model = design$resp_model)),
    finish = function(oc, tally) {
      oc$extra$not_converged <- as.integer(tally$counts$not_converged)
      oc$extra$resp_not_finite <- as.integer(tally$counts$resp_not_finite)
      oc
    },
    chunk_totals = "not_converged", prepare = prepare)
}


#' @export
print.comb_boin12_oc <- function(x, digits = 1, ...) {
  NextMethod()
  A <- x$extra$n_dose_a
  B <- x$extra$n_dose_b
  show <- function(title, m, d) {
    cat("\n", title, "\n", sep = "")
    print(noquote(matrix(formatC(m, format = "f", digits = d), A, B,
                         dimnames = comb_dimnames(A, B))), right = TRUE)
  }
  show("True response rate", x$extra$true_eff, 2)
  show("True utility (0-100)", x$extra$true_utility, 1)
  cat(sprintf("\nBivariate isotonic fit of the DLT rates not converged: %d of %d trials\n",
              x$extra$not_converged, x$n_sims))
  if (x$extra$resp_model == "logistic") {
    cat(sprintf("Logistic response model without a finite estimate: %d of %d trials\n",
                x$extra$resp_not_finite, x$n_sims))
  }
  invisible(x)
}

# Patients, DLTs, responses (and, when given, patients with both) of one trial over the grid.
cb12_check_trial <- function(design, n_pts, n_tox, n_resp, n_tox_resp = NULL) {
  A <- design$n_dose_a
  B <- design$n_dose_b
  cnt <- comb_check_trial_counts(n_pts, n_tox, A, B)
  r <- comb_check_count_matrix(n_resp, "n_resp", A, B)
  bad <- which(r > cnt$n)
  if (length(bad)) {
    k <- bad[1]
    dw_abort(sprintf(paste0("`n_resp` must not exceed `n_pts` at any combination, but (%d, %d) ",
                            "has %d responses among %d patients."), row(r)[k], col(r)[k], r[k],
                     cnt$n[k]))
  }
  cnt$r <- r
  if (!is.null(n_tox_resp)) {
    both <- comb_check_count_matrix(n_tox_resp, "n_tox_resp", A, B)
    bad <- which(both > pmin(cnt$y, r))
    if (length(bad)) {
      k <- bad[1]
      dw_abort(sprintf(paste0("`n_tox_resp` must not exceed `n_tox` or `n_resp` at any ",
                              "combination, but (%d, %d) has %d patients with both among %d ",
                              "DLTs and %d responses."), row(r)[k], col(r)[k], both[k],
                       cnt$y[k], r[k]))
    }
    bad <- which(cnt$y + r - both > cnt$n)
    if (length(bad)) {
      k <- bad[1]
      dw_abort(sprintf(paste0("`n_tox + n_resp - n_tox_resp` must not exceed `n_pts` at any ",
                              "combination, but (%d, %d) has %d patients with an outcome among ",
                              "%d."), row(r)[k], col(r)[k], cnt$y[k] + r[k] - both[k],
                       cnt$n[k]))
    }
    cnt$both <- both
  }
  if (max(cnt$n) > 1000L) {
    dw_abort(sprintf("`n_pts` must be at most 1000 at every combination, not %d.", max(cnt$n)))
  }
  cnt
}

# The design's tables, extended when a real trial's counts go beyond the planned sample size.
cb12_tables_for <- function(design, n) {
  if (max(n) > design$tables$n_max) cb12_design_tables(design, max(n)) else design$tables
}

#' Select the OBDC of a combination BOIN12 trial
#'
#' Applies the design's OBDC selection (see [comb_boin12_design()]) to the
#' final counts of one trial: admissibility, the bivariate isotonic estimate
#' of the DLT rates, the response estimate, the MTD combination and its limit,
#' and the eligible combination with the highest estimated utility. The
#' logistic response model's importance-sampling draws come from `seed`, so
#' that the same data always give the same answer (the caller's random stream
#' is left untouched); with `seed = NULL` they continue the caller's stream.
#'
#' @param design A `comb_boin12_design`.
#' @param n_pts,n_tox,n_resp Matrices of patients, DLTs and responses per
#'   combination (rows drug A, columns drug B).
#' @param seed Seed of the importance-sampling draws (`NULL`: the caller's
#'   stream).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_comb_obd`: the selected combination `obdc`
#'   (`c(a, b)`, `NA` if none), the reason, the MTD combination `mtd`, and
#'   matrices of the counts, the DLT and response estimates, the utility
#'   estimates (0-100), the admissible and the eligible combinations.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#'
#'   Gelman A, Jakulin A, Pittau MG, Su YS (2008). A weakly informative default
#'   prior distribution for logistic and other regression models. *The Annals
#'   of Applied Statistics*, 2(4), 1360-1383. \doi{10.1214/08-AOAS191}
#' @examples
#' d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                         n_cohorts = 10)
#' n <- rbind(c(3, 6, 6), c(3, 9, 3))
#' y <- rbind(c(0, 1, 2), c(0, 2, 2))
#' r <- rbind(c(0, 2, 3), c(1, 4, 2))
#' select_obd(d, n_pts = n, n_tox = y, n_resp = r)
#' @export
select_obd.comb_boin12_design <- function(design, n_pts, n_tox, n_resp, seed = 1, ...) {
  check_dots(...)
  cnt <- cb12_check_trial(design, n_pts, n_tox, n_resp)
  check_seed(seed)
  A <- design$n_dose_a
  B <- design$n_dose_b
  tables <- cb12_tables_for(design, cnt$n)
  draws <- with_dw_seed(seed, cb12_draws(design))
  one <- function(m) array(as.integer(m), c(1L, A, B))
  sel <- cb12_select(design, one(cnt$n), one(cnt$y), one(cnt$r), FALSE, draws, tables)
  dn <- comb_dimnames(A, B)
  grid <- function(v) matrix(as.vector(v), A, B, dimnames = dn)
  tox_est <- grid(sel$tox_est)
  resp_est <- grid(sel$resp_est)
  rule <- cb12_select_one(cnt$n, cnt$y, cnt$r, tox_est, resp_est, FALSE, tables, design$u00,
                          design$u11, design$target, cb12_native_args(design)$mtd_method)
  combo <- function(a, b) if (is.na(a)) NA_integer_ else c(a, b)
  reason <- c("an OBDC was selected", cb12_reason_labels)[sel$reason + 1L]
  structure(list(obdc = combo(sel$obd_a, sel$obd_b), mtd = combo(sel$mtd_a, sel$mtd_b),
                 reason_code = sel$reason, reason = unname(reason), target = design$target,
                 resp_model = design$resp_model, mtd_limit = design$mtd_limit, seed = seed,
                 n_pts = grid(cnt$n), n_tox = grid(cnt$y), n_resp = grid(cnt$r),
                 tox_est = tox_est, resp_est = resp_est, utility = grid(sel$utility),
                 admissible = grid(rule$admissible), eligible = grid(rule$eligible),
                 not_converged = sel$not_converged, design_name = "Combination BOIN12"),
            class = "dw_comb_obd")
}

#' @export
print.dw_comb_obd <- function(x, digits = 3, ...) {
  cat(sprintf("%s OBDC selection (target DLT rate %s; response by %s; MTD limit %s)\n",
              x$design_name, format(x$target),
              if (x$resp_model == "logistic") "the logistic model" else "observed proportions",
              if (x$mtd_limit == "overall") "overall" else "per drug B level"))
  if (anyNA(x$obdc)) {
    cat(sprintf("No OBDC selected: %s.\n", x$reason))
  } else {
    cat(sprintf("Selected OBDC: combination (%d, %d) (drug A level %d, drug B level %d)\n",
                x$obdc[1], x$obdc[2], x$obdc[1], x$obdc[2]))
  }
  if (!anyNA(x$mtd)) cat(sprintf("MTD combination: (%d, %d)\n", x$mtd[1], x$mtd[2]))
  if (x$not_converged > 0) {
    cat("Note: the bivariate isotonic fit stopped at its iteration limit without converging.\n")
  }
  show <- function(title, m) {
    cat("\n", title, "\n", sep = "")
    print(noquote(m), right = TRUE)
  }
  A <- nrow(x$n_pts)
  dn <- dimnames(x$n_pts)
  show("DLTs / responses / patients (rows drug A, columns drug B):",
       matrix(paste0(x$n_tox, "/", x$n_resp, "/", x$n_pts), A, dimnames = dn))
  fmt <- function(m, d) {
    out <- formatC(m, format = "f", digits = d)
    out[is.na(m)] <- "-"
    matrix(out, A, dimnames = dn)
  }
  show("Isotonic DLT estimate:", fmt(x$tox_est, digits))
  show("Response estimate:", fmt(x$resp_est, digits))
  u <- fmt(x$utility, 1)
  u[x$eligible] <- paste0(u[x$eligible], "*")
  u[!x$admissible & x$n_pts > 0] <- paste0(u[!x$admissible & x$n_pts > 0], "x")
  show("Utility estimate (0-100; *: eligible, x: not admissible):", u)
  invisible(x)
}

#' Next combination of a running combination BOIN12 trial
#'
#' Applies the design's rules (see [comb_boin12_design()]) to the data so
#' far: the admissible combinations, the observed DLT rate at the current
#' combination against \eqn{\lambda_e} and \eqn{\lambda_d}, the candidate
#' combinations and their desirabilities, and early stopping. A tie that the
#' rules break at random takes one `runif()` draw from the caller's stream, so
#' `set.seed()` makes the answer reproducible. The answer is the rule's for any
#' counts given; when the design's sample size is already reached,
#' `sample_size_reached` and the print say so.
#'
#' @param design A `comb_boin12_design`.
#' @param current The combination `c(a, b)` the last cohort received.
#' @param n_pts,n_tox,n_resp,n_tox_resp Matrices of patients, DLTs,
#'   responses and patients with both per combination so far (rows drug A,
#'   columns drug B).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_comb12_decision`: `decision` ("stay",
#'   "escalate", "de-escalate", "switch" (one drug up, the other down) or
#'   "stop"), `next_combo` (`c(a, b)`, `NA` when the trial stops), `reason`,
#'   the DLT rate and boundaries behind it, the candidates with their
#'   desirabilities, matrices of the desirabilities and the admissible
#'   combinations, and `sample_size_reached` (`TRUE` once the design's sample
#'   size has been treated: by the design the trial ends there).
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402. \doi{10.1200/PO.20.00257}
#' @examples
#' d <- comb_boin12_design(target = 0.3, eff_min = 0.2, n_dose_a = 2, n_dose_b = 3,
#'                         n_cohorts = 10)
#' n <- rbind(c(3, 3, 0), c(0, 0, 0))
#' y <- rbind(c(0, 0, 0), c(0, 0, 0))
#' r <- rbind(c(1, 2, 0), c(0, 0, 0))
#' next_dose(d, current = c(1, 2), n_pts = n, n_tox = y, n_resp = r, n_tox_resp = y)
#' @export
next_dose.comb_boin12_design <- function(design, current, n_pts, n_tox, n_resp, n_tox_resp,
                                         ...) {
  check_dots(...)
  A <- design$n_dose_a
  B <- design$n_dose_b
  # The quasi-events need the patients with both outcomes: NULL is not "none".
  if (is.null(n_tox_resp)) comb_check_count_matrix(n_tox_resp, "n_tox_resp", A, B)
  cnt <- cb12_check_trial(design, n_pts, n_tox, n_resp, n_tox_resp)
  current <- comb_check_combo(current, "current", A, B)
  e <- current[1] + A * (current[2] - 1L)
  n <- cnt$n
  if (n[e] < 1) {
    dw_abort(sprintf(paste0("`n_pts` must count at least one patient at the current ",
                            "combination (%d, %d), not 0."), current[1], current[2]))
  }
  tables <- cb12_tables_for(design, n)
  dn <- comb_dimnames(A, B)
  x <- cb12_quasi_events(n, cnt$y, cnt$r, cnt$both, design$u00, design$u11)
  desir <- matrix(cb12_desirability(n, x, design$prior_a, design$prior_b,
                                    design$utility_bench), A, B, dimnames = dn)
  adm <- cb12_admissible(n, cnt$y, cnt$r, tables)
  p <- cnt$y[e] / n[e]
  planned <- design$n_cohorts * design$cohort_size
  base <- list(current = current, n = n[e], y = cnt$y[e], p = p,
               lambda_e = design$lambda_e, lambda_d = design$lambda_d,
               desirability = desir, admissible = `dimnames<-`(adm$admissible, dn),
               eliminated = `dimnames<-`(adm$eliminated, dn), sample_size = sum(n),
               planned = planned, design_name = "Combination BOIN12")
  decide <- function(decision, nc, reason, res = NULL) {
    cand <- if (is.null(res) || !length(res$candidates)) NULL else {
      data.frame(drug_a = (res$candidates - 1L) %% A + 1L,
                 drug_b = (res$candidates - 1L) %/% A + 1L,
                 desirability = desir[res$candidates])
    }
    dw_mark_sample_size(
      structure(c(list(decision = decision, next_combo = nc, reason = reason,
                       branch = if (is.null(res)) "no admissible combination" else res$branch,
                       candidates = cand, drawn = !is.null(res) && res$drawn), base),
                class = "dw_comb12_decision"),
      sum(n), planned)
  }
  if (!any(adm$admissible)) {
    return(decide("stop", NA_integer_, "no combination is admissible"))
  }
  rules <- c(list(A = A, B = B), design[c("lambda_e", "lambda_d", "n_hold", "n_earlystop",
                                          "earlystop_regardless", "random_tiebreak",
                                          "strict_stop")])
  res <- cb12_next_combination(rules, e, n, p, adm$admissible, desir)
  rate <- sprintf("the DLT rate %d/%d = %.3f", cnt$y[e], n[e], p)
  why <- switch(sub(", then early stop$", "", res$branch),
    "de-escalate" = sprintf(paste0("%s is at or above lambda_d = %.4f: the admissible ",
                                   "combination(s) just below, by desirability"), rate,
                            design$lambda_d),
    "de-escalate: stay" = sprintf(paste0("%s is at or above lambda_d = %.4f, but no admissible ",
                                         "combination lies below: stay"), rate,
                                  design$lambda_d),
    "de-escalate: strict stop" = sprintf(paste0("%s is at or above lambda_d = %.4f and no ",
                                                "admissible combination lies below (strict ",
                                                "stopping)"), rate, design$lambda_d),
    "rank" = sprintf(paste0("%s is below lambda_d = %.4f: the current combination and its ",
                            "admissible neighbours, by desirability"), rate, design$lambda_d),
    "rank: hold" = sprintf(paste0("%s is above lambda_e = %.4f with %d patients: no ",
                                  "escalation; the current combination and the admissible ",
                                  "ones below, by desirability"), rate, design$lambda_e, n[e]),
    "neighbours: strict stop" = paste0("neither the current combination nor a neighbour is ",
                                       "admissible (strict stopping)"),
    "fallback" = "no admissible combination nearby: the nearest admissible one(s), by desirability",
    res$branch)
  if (isTRUE(res$drawn)) why <- paste0(why, "; equal desirabilities broken by a random draw")
  if (!is.na(res$stop_code)) {
    if (res$stop_code == 1L) {
      why <- sprintf(paste0("%d patients were treated at (%d, %d), reaching n_earlystop = %d%s ",
                            "(%s)"), n[e], current[1], current[2], design$n_earlystop,
                     if (design$earlystop_regardless) "" else " and the decision is to stay", why)
    }
    return(decide("stop", NA_integer_, why, res))
  }
  nc <- c((res$next_combo - 1L) %% A + 1L, (res$next_combo - 1L) %/% A + 1L)
  decision <- if (all(nc == current)) "stay" else if (all(nc >= current)) "escalate" else
    if (all(nc <= current)) "de-escalate" else "switch"
  decide(decision, as.integer(nc), why, res)
}

#' @export
print.dw_comb12_decision <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision at combination (%d, %d) (%d DLTs in %d patients): %s",
              x$design_name, x$current[1], x$current[2], x$y, x$n, toupper(x$decision)))
  if (!anyNA(x$next_combo) && x$decision != "stay") {
    cat(sprintf(" to (%d, %d)", x$next_combo[1], x$next_combo[2]))
  }
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  if (!is.null(x$candidates)) {
    cat("Candidates:\n")
    cand <- x$candidates
    cat(sprintf("  (%d, %d) desirability %s\n", cand$drug_a, cand$drug_b,
                formatC(cand$desirability, format = "f", digits = digits)), sep = "")
  }
  cat("\nDesirability P(utility > benchmark | data) (x: not admissible):\n")
  m <- formatC(x$desirability, format = "f", digits = digits)
  m[!x$admissible] <- paste0(m[!x$admissible], "x")
  print(noquote(matrix(m, nrow(x$desirability), dimnames = dimnames(x$desirability))),
        right = TRUE)
  invisible(x)
}

# The prepare() step of an oc plan with the logistic response model. The importance-sampling
# draws follow every trial's draws on the stream, so that the trials are the same with either
# response model: the trials are simulated once, chunk by chunk, to reach that point (their
# results are not kept), the draws are made and handed to `store`, and the stream is put back
# where the first trial starts; the state after the draws is returned, for after the last chunk.
cb12_prepare_draws <- function(design, simulate, chunk, store) {
  function(n_sims) {
    genv <- globalenv()
    if (!exists(".Random.seed", envir = genv, inherits = FALSE)) stats::runif(1)
    start <- get(".Random.seed", envir = genv, inherits = FALSE)
    done <- 0
    while (done < n_sims) {
      n <- min(chunk, n_sims - done)
      simulate(as.integer(n))
      done <- done + n
    }
    store(cb12_draws(design))
    after <- get(".Random.seed", envir = genv, inherits = FALSE)
    assign(".Random.seed", start, envir = genv)
    after
  }
}
