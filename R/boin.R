# BOIN for a single agent: boundaries, decision tables, simulation, MTD selection and the
# next-dose decision of a running trial.

#' BOIN escalation and de-escalation boundaries
#'
#' The optimal interval boundaries of the BOIN design (Liu and Yuan 2015):
#' with target \eqn{\phi}, highest rate still deemed sub-therapeutic
#' \eqn{\phi_1} (`p_saf`) and lowest rate deemed overly toxic \eqn{\phi_2}
#' (`p_tox`),
#' \deqn{\lambda_e = \frac{\log\{(1-\phi_1)/(1-\phi)\}}{\log\{\phi(1-\phi_1)/(\phi_1(1-\phi))\}},
#' \qquad
#' \lambda_d = \frac{\log\{(1-\phi)/(1-\phi_2)\}}{\log\{\phi_2(1-\phi)/(\phi(1-\phi_2))\}}.}
#' These minimise the probability of an incorrect decision when the three
#' hypotheses \eqn{p = \phi_1, \phi, \phi_2} are equally likely a priori. With
#' the defaults \eqn{\phi_1 = 0.6\phi} and \eqn{\phi_2 = 1.4\phi}, a target
#' of 0.3 gives \eqn{\lambda_e = 0.236} and \eqn{\lambda_d = 0.359}.
#'
#' @param target Target DLT rate, strictly between 0 and 1.
#' @param p_saf Highest DLT rate deemed sub-therapeutic (below `target`).
#' @param p_tox Lowest DLT rate deemed overly toxic (above `target`, below 1).
#' @return A named numeric vector `c(lambda_e = , lambda_d = )`.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' boin_boundaries(0.3)
#' @export
boin_boundaries <- function(target, p_saf = 0.6 * target, p_tox = 1.4 * target) {
  check_prob(target, "target")
  if (missing(p_tox)) check_default_upper_rate(target)
  check_number(p_saf, "p_saf", 0, target, open = c(TRUE, TRUE))
  check_number(p_tox, "p_tox", target, 1, open = c(TRUE, TRUE))
  lambda_e <- log((1 - p_saf) / (1 - target)) /
    log(target * (1 - p_saf) / (p_saf * (1 - target)))
  lambda_d <- log((1 - target) / (1 - p_tox)) /
    log(p_tox * (1 - target) / (target * (1 - p_tox)))
  c(lambda_e = lambda_e, lambda_d = lambda_d)
}

# Count tables by number of patients n = 1..n_max (see boin_design() for the formulas).
boin_count_tables <- function(lambda_e, lambda_d, target, cutoff_eli, n_max) {
  n <- seq_len(n_max)
  # A small tolerance keeps n * lambda exactly at an integer on the intended side.
  b_e <- as.integer(floor(n * lambda_e + 1e-10))
  b_d <- as.integer(ceiling(n * lambda_d - 1e-10))
  b_elim <- boin_elimination_counts(target, cutoff_eli, n)
  list(n = n, b_e = b_e, b_d = b_d, b_elim = b_elim)
}

# The design's count tables, extended when a dose has more patients than the planned sample size:
# the boundaries hold for every number of patients, so a running trial that goes beyond its plan
# is decided by the entry for the count it has, never by the last planned entry.
boin_tables_for <- function(design, n) {
  tab <- design$tables
  if (n <= length(tab$n)) return(tab)
  boin_count_tables(design$lambda_e, design$lambda_d, design$target, design$cutoff_eli, n)
}

# Smallest DLT count y among n patients with P(p > target | y, n) > cutoff under a Beta(1, 1)
# prior; 0 where n < 3 or no count qualifies. The threshold never falls as n grows (one more
# patient without a DLT lowers the posterior tail), so one pass over n with a moving y suffices.
boin_elimination_counts <- function(target, cutoff, n) {
  out <- integer(length(n))
  y <- 0L
  for (i in seq_along(n)) {
    k <- n[i]
    if (k < 3) next
    if (i > 1L && n[i - 1L] > k) y <- 0L
    while (y <= k && !(1 - stats::pbeta(target, y + 1, k - y + 1) > cutoff)) y <- y + 1L
    if (y <= k) {
      out[i] <- y
    } else {
      y <- 0L
    }
  }
  out
}

#' BOIN design for a single agent
#'
#' Sets up a Bayesian optimal interval (BOIN) design and computes the
#' count tables it runs on. With \eqn{n} patients treated at the current dose
#' and \eqn{y} of them with a DLT:
#' * escalate if \eqn{y \le \lfloor n\lambda_e \rfloor},
#' * de-escalate if \eqn{y \ge \lceil n\lambda_d \rceil}, otherwise stay,
#'   where \eqn{\lambda_e, \lambda_d} come from [boin_boundaries()];
#' * eliminate the dose and all higher doses if \eqn{n \ge 3} and
#'   \eqn{P(p > \phi \mid y, n) > } `cutoff_eli` under a Beta(1, 1) prior,
#'   that is \eqn{1 - F_{Beta(y+1, n-y+1)}(\phi) >} `cutoff_eli`; the table
#'   holds the smallest such \eqn{y} for each \eqn{n}. If the lowest dose is
#'   eliminated the trial stops.
#' * With `extrasafe`, the trial also stops when the lowest dose has at least
#'   3 patients and \eqn{P(p > \phi \mid y, n) >} `cutoff_eli - offset`.
#' * Once `n_earlystop` patients have been treated at the current dose, the
#'   trial stops if the rule would not move the dose (or, with
#'   `earlystop_regardless`, whatever the rule says).
#'
#' At the end the MTD is selected by isotonic regression of the shrunken rates
#' \eqn{(y + 0.05)/(n + 0.1)} weighted by the inverse of their Beta variance,
#' among doses not eliminated with at least `min_n_mtd` patients; the dose
#' whose estimate is closest to the target is chosen (ties to the lower dose
#' if the estimates straddle the target, to the higher if they are equal).
#'
#' @param target Target DLT rate \eqn{\phi}.
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param n_earlystop Patients at the current dose from which the trial may
#'   stop early (the default 100 effectively switches the rule off).
#' @param p_saf,p_tox See [boin_boundaries()]; default 0.6 and 1.4 times the
#'   target.
#' @param cutoff_eli Posterior probability cut-off for elimination.
#' @param extrasafe Apply the extra safety stopping rule at the lowest dose.
#' @param offset Amount by which the extra safety rule lowers `cutoff_eli`.
#' @param titration Start with accelerated titration: one patient per dose
#'   up to the first DLT, then cohorts of `cohort_size`.
#' @param titration_max_dose Highest dose titration may reach (`NULL`: all).
#' @param earlystop_regardless Stop at `n_earlystop` whatever the decision.
#' @param max_n Cap on the total number of patients (`NULL`: no cap beyond
#'   `n_cohorts * cohort_size`). The cohort that reaches the cap is the last.
#' @param bound_mtd The selected MTD's estimate must not exceed `lambda_d`.
#' @param min_n_mtd Least number of patients a dose needs to be selected.
#' @return An object of class `c("boin_design", "dw_design")`.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#'
#'   Yuan Y, Hess KR, Hilsenbeck SG, Gilbert MR (2016). Bayesian optimal
#'   interval design: a simple and well-performing design for phase I oncology
#'   trials. *Clinical Cancer Research*, 22(17), 4291-4301.
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' d
#' @export
boin_design <- function(target, n_cohorts, cohort_size = 3, start_dose = 1,
                        n_earlystop = 100, p_saf = 0.6 * target, p_tox = 1.4 * target,
                        cutoff_eli = 0.95, extrasafe = FALSE, offset = 0.05,
                        titration = FALSE, titration_max_dose = NULL,
                        earlystop_regardless = FALSE, max_n = NULL, bound_mtd = FALSE,
                        min_n_mtd = 0) {
  check_prob(target, "target")
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(titration, "titration")
  if (!is.null(titration_max_dose)) {
    titration_max_dose <- check_count(titration_max_dose, "titration_max_dose", 1)
    if (titration_max_dose < start_dose) {
      dw_abort(sprintf(paste0("`titration_max_dose` must be at least `start_dose` (%d): titration ",
                              "climbs from the start dose, not %d."), start_dose,
                       titration_max_dose))
    }
  }
  check_flag(earlystop_regardless, "earlystop_regardless")
  n_total <- n_cohorts * cohort_size
  if (n_total > 10000) {
    dw_abort(sprintf("`n_cohorts` times `cohort_size` must be at most 10000 patients, not %d.",
                     n_total))
  }
  if (!is.null(max_n)) {
    max_n <- check_count(max_n, "max_n", 1)
    if (max_n < cohort_size) {
      dw_abort(sprintf(paste0("`max_n` must be at least `cohort_size` (%d): a cap below one ",
                              "cohort ends the trial inside its first cohort, not %d."),
                       cohort_size, max_n))
    }
  }
  check_flag(bound_mtd, "bound_mtd")
  min_n_mtd <- check_count(min_n_mtd, "min_n_mtd", 0)
  check_min_n_mtd(min_n_mtd, min(n_total, if (is.null(max_n)) n_total else max_n))

  tables <- boin_count_tables(lambda[["lambda_e"]], lambda[["lambda_d"]], target, cutoff_eli,
                              max(n_total, 3L))
  if (any(tables$b_elim[tables$n >= 3] == 0L &
          1 - stats::pbeta(target, 1, tables$n[tables$n >= 3] + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a dose without DLTs is never ",
                            "eliminated; %s with target %s is not."), format(cutoff_eli),
                     format(target)))
  }
  dw_seal(structure(
    list(name = "BOIN", target = target, n_cohorts = n_cohorts, cohort_size = cohort_size,
         start_dose = start_dose, n_earlystop = n_earlystop, p_saf = p_saf, p_tox = p_tox,
         lambda_e = lambda[["lambda_e"]], lambda_d = lambda[["lambda_d"]],
         cutoff_eli = cutoff_eli, extrasafe = extrasafe, offset = offset,
         titration = titration, titration_max_dose = titration_max_dose,
         earlystop_regardless = earlystop_regardless, max_n = max_n, bound_mtd = bound_mtd,
         min_n_mtd = min_n_mtd, tables = tables),
    class = c("boin_design", "dw_design")))
}

# The elimination, cohort, early-stopping and extra-safety lines that every BOIN-type design
# prints; `who` names the patients that count towards the cohorts and the cap.
print_boin_rules <- function(x, who = "") {
  cat(sprintf("  Eliminate a dose (and higher doses) if P(DLT rate > %s | data) > %s\n",
              format(x$target), format(x$cutoff_eli)))
  cat(sprintf("  Up to %d %scohorts of %d; start at dose %d%s\n", x$n_cohorts, who,
              x$cohort_size, x$start_dose, if (is.null(x$max_n)) "" else
                sprintf("; at most %d %spatients", x$max_n, who)))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a dose%s\n", x$n_earlystop,
                if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  }
  if (x$extrasafe) {
    cat(sprintf("  Extra safety: stop if P(DLT rate > %s | data) > %s at the lowest dose\n",
                format(x$target), format(x$cutoff_eli - x$offset)))
  }
}

# How many patient counts the printed decision table shows: up to n_earlystop (at least 3), and
# no more than a dose can reach.
boin_table_width <- function(x) {
  n_show <- min(length(x$tables$n), max(x$n_earlystop, 3L), x$n_cohorts * x$cohort_size)
  max(n_show, min(3L, length(x$tables$n)))
}

# The decision table of a BOIN design as protocols print it: one column per number of patients.
boin_decision_matrix <- function(tables, n_show) {
  k <- seq_len(n_show)
  elim <- tables$b_elim[k]
  m <- rbind(tables$b_e[k], tables$b_d[k], ifelse(elim > 0L, elim, NA_integer_))
  m[2, m[2, ] > k] <- NA_integer_
  dimnames(m) <- list(c("Escalate if # of DLTs <=", "De-escalate if # of DLTs >=",
                        "Eliminate if # of DLTs >="), k)
  m
}

#' @export
print.boin_design <- function(x, ...) {
  cat("BOIN design for a single agent\n")
  cat(sprintf("  Target DLT rate %s; p_saf %s, p_tox %s\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat(sprintf("  Escalate if the observed DLT rate <= lambda_e = %.4f\n", x$lambda_e))
  cat(sprintf("  De-escalate if the observed DLT rate >= lambda_d = %.4f\n", x$lambda_d))
  print_boin_rules(x)
  if (x$titration) {
    cat(sprintf("  Accelerated titration up to dose %s\n",
                if (is.null(x$titration_max_dose)) "J (all)" else x$titration_max_dose))
  }
  n_show <- boin_table_width(x)
  cat("\nDecision table by number of patients treated at the current dose\n")
  cat("(NA: the decision is not possible with that many patients)\n")
  print(boin_decision_matrix(x$tables, n_show), na.print = "NA")
  invisible(x)
}

# Arguments of the native BOIN simulation for J doses.
boin_native_args <- function(design, J) {
  tm <- design$titration_max_dose
  list(start_dose = design$start_dose, n_earlystop = design$n_earlystop,
       earlystop_regardless = design$earlystop_regardless, titration = design$titration,
       titration_max_dose = if (is.null(tm)) 0L else as.integer(min(tm, J)),
       extrasafe = design$extrasafe, target = design$target, cutoff_eli = design$cutoff_eli,
       offset = design$offset, b_e = design$tables$b_e, b_d = design$tables$b_d,
       b_elim = design$tables$b_elim,
       max_n = if (is.null(design$max_n)) .Machine$integer.max else design$max_n)
}

# Stop and no-selection codes of the BOIN rules that a design leaves off: the extra safety rule,
# an early stop that no dose can reach, the sample-size cap, and bound_mtd's no-selection reason.
boin_unused_codes <- function(design) {
  list(stops = dw_unused_codes(design, c(extrasafe = 1L, earlystop = 2L, max_n = 3L)),
       reasons = dw_unused_codes(design, c(bound_mtd = 3L)))
}

boin_stop_labels <- c(
  "0" = "lowest dose eliminated as too toxic",
  "1" = "extra safety rule at the lowest dose",
  "2" = "n_earlystop patients reached at a dose",
  "3" = "sample-size cap max_n reached",
  "4" = "all cohorts treated"
)

boin_reason_labels <- c(
  "1" = "lowest dose too toxic",
  "2" = "no dose with enough patients",
  "3" = "every estimate above lambda_d (bound_mtd)"
)

#' Operating characteristics of a BOIN design
#'
#' Simulates `n_sims` trials of the design under the true DLT probabilities
#' and selects each trial's MTD (see [boin_design()]).
#'
#' @param design A `boin_design`.
#' @param true_tox True DLT probability of each dose, lowest first.
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was; without it the simulation
#'   continues the caller's stream (so `set.seed()` before the call also
#'   makes it reproducible).
#' @param progress Show a progress bar (on by default in interactive sessions).
#' @param keep_trials Keep every trial's results in the returned object's
#'   `trials` element. By default only the summaries are kept, so memory does
#'   not grow with `n_sims`; per-trial results take memory in proportion to
#'   `n_sims` times the number of doses.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object. With `keep_trials = TRUE` its `trials` element
#'   holds the per-trial counts (`n_pts`, `n_tox`, `eliminated`),
#'   `cohorts_used`, `stop_code`, `mtd` and `reason`; otherwise it is `NULL`.
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45, 0.6), n_sims = 1000, seed = 1)
#' oc
#' @inherit boin_design references
#' @export
simulate_oc.boin_design <- function(design, true_tox, n_sims = 10000, seed = NULL,
                                    progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  true_tox <- check_prob_vector(true_tox, "true_tox")
  J <- length(true_tox)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`true_tox`")
  if (design$titration && !is.null(design$titration_max_dose) && design$titration_max_dose > J) {
    dw_abort(sprintf(paste0("`titration_max_dose` of the design (%d) must be one of the %d doses ",
                            "of `true_tox`."), design$titration_max_dose, J))
  }
  a <- boin_native_args(design, J)
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  unused <- boin_unused_codes(design)
  plan <- oc_plan(design, "BOIN", truth = list(`True DLT rate` = true_tox),
                  run = function(n, seed) {
                    trials <- boin_simulate_cpp(n, true_tox, cohorts, a$start_dose, a$n_earlystop,
                                                a$earlystop_regardless, a$titration,
                                                a$titration_max_dose, a$extrasafe, a$target,
                                                a$cutoff_eli, a$offset, a$b_e, a$b_d, a$b_elim,
                                                a$max_n)
                    boin_select_trials(design, trials)
                  },
                  measure = boin_measure, no_select_labels = boin_reason_labels,
                  stop_labels = boin_stop_labels, unused_stops = unused$stops,
                  unused_reasons = unused$reasons, class = "boin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

# The MTD and reason code of every trial of a chunk, added to its results as `mtd` and `reason`.
boin_select_trials <- function(design, trials) {
  sel <- boin_select_mtd_cpp(trials$n_pts, trials$n_tox, design$target, design$cutoff_eli,
                             design$extrasafe, design$offset, design$bound_mtd,
                             design$lambda_d, design$min_n_mtd)
  trials$mtd <- sel$mtd
  trials$reason <- sel$reason
  trials
}

# What a BOIN-type simulation summarises: the MTD, patients and DLTs per dose, the sample size.
boin_measure <- function(trials, overall = list()) {
  list(selected = trials$mtd, reason = trials$reason, stop_code = trials$stop_code,
       per_dose = list(Patients = trials$n_pts, DLTs = trials$n_tox),
       overall = c(list(`Sample size` = "Patients"), overall))
}

#' Select the MTD of a BOIN trial
#'
#' Applies the design's elimination rule (and extra safety rule) to the
#' trial's counts, smooths the shrunken DLT rates of the remaining tried doses
#' by weighted isotonic regression and selects the dose whose estimate is
#' closest to the target (see [boin_design()]). The 95% credible interval of
#' each dose's DLT rate is the equal-tailed interval of its
#' Beta(y + 0.05, n - y + 0.05) posterior, before smoothing.
#'
#' @param design A `boin_design`.
#' @param n_pts Patients treated at each dose.
#' @param n_tox DLTs observed at each dose.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_mtd` with the selected dose (`mtd`, `NA` if
#'   none), the reason, and a per-dose table of counts, estimates and
#'   elimination.
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' select_mtd(d, n_pts = c(3, 3, 15, 9, 0), n_tox = c(0, 0, 4, 4, 0))
#' @inherit boin_design references
#' @export
select_mtd.boin_design <- function(design, n_pts, n_tox, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  J <- length(cnt$n)
  n_mat <- matrix(cnt$n, nrow = 1L)
  y_mat <- matrix(cnt$y, nrow = 1L)
  sel <- boin_select_mtd_cpp(n_mat, y_mat, design$target, design$cutoff_eli, design$extrasafe,
                             design$offset, design$bound_mtd, design$lambda_d,
                             design$min_n_mtd)
  elim <- boin_eliminated(design, cnt$n, cnt$y)
  est <- boin_isotonic_cpp(n_mat, y_mat, matrix(!elim, nrow = 1L))
  a <- cnt$y + 0.05
  b <- cnt$n - cnt$y + 0.05
  tried <- cnt$n > 0
  table <- data.frame(dose = seq_len(J), n_pts = cnt$n, n_tox = cnt$y,
                      observed = ifelse(tried, cnt$y / pmax(cnt$n, 1), NA_real_),
                      estimate = as.vector(est),
                      lower_95 = ifelse(tried, stats::qbeta(0.025, a, b), NA_real_),
                      upper_95 = ifelse(tried, stats::qbeta(0.975, a, b), NA_real_),
                      eliminated = elim)
  reason <- c("an MTD was selected", boin_reason_labels)[sel$reason + 1L]
  structure(list(mtd = sel$mtd, reason_code = sel$reason, reason = unname(reason),
                 target = design$target, table = table, design_name = "BOIN"),
            class = "dw_mtd")
}

# Doses eliminated by the data of one trial: from the first dose whose count reaches its
# elimination boundary upwards; all doses when the extra safety rule fires at the lowest.
boin_eliminated <- function(design, n, y) {
  J <- length(n)
  elim <- rep(FALSE, J)
  post <- function(j) 1 - stats::pbeta(design$target, y[j] + 1, n[j] - y[j] + 1)
  for (j in seq_len(J)) {
    if (n[j] >= 3 && post(j) > design$cutoff_eli) {
      elim[j:J] <- TRUE
      break
    }
  }
  if (design$extrasafe && n[1] >= 3 && post(1) > design$cutoff_eli - design$offset) {
    elim[] <- TRUE
  }
  elim
}

#' @export
print.dw_mtd <- function(x, digits = 3, ...) {
  cat(sprintf("%s MTD selection (target %s)\n", x$design_name, format(x$target)))
  if (is.na(x$mtd)) {
    cat(sprintf("No MTD selected: %s.\n\n", x$reason))
  } else {
    cat(sprintf("Selected MTD: dose %d\n\n", x$mtd))
  }
  dw_print_table(x$table, digits)
  invisible(x)
}

#' Next dose of a running BOIN trial
#'
#' Applies the design's rules to the data so far, in the order of the trial
#' engine: elimination (and the extra safety rule) at the lowest dose, early
#' stopping once `n_earlystop` patients have been treated at the current dose,
#' de-escalation from an eliminated dose, then the escalation and
#' de-escalation boundaries. A dose is never escalated into an
#' eliminated dose.
#'
#' @param design A `boin_design`.
#' @param current The dose level the last cohort received.
#' @param n_pts,n_tox Patients and DLTs at each dose so far.
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_decision`: `decision` (one of "escalate",
#'   "stay", "de-escalate", "stop"), `next_dose` (`NA` when the trial stops),
#'   `reason`, and the counts with the boundaries used.
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0))
#' @inherit boin_design references
#' @export
next_dose.boin_design <- function(design, current, n_pts, n_tox, ...) {
  check_dots(...)
  cnt <- check_trial_counts(n_pts, n_tox)
  J <- length(cnt$n)
  current <- check_dose(current, "current", J)
  n <- cnt$n[current]
  y <- cnt$y[current]
  if (n < 1) {
    dw_abort(sprintf("`n_pts` must count at least one patient at the current dose %d, not 0.",
                     current))
  }
  tab <- boin_tables_for(design, n)
  k <- n
  l_e <- tab$b_e[k]
  l_d <- tab$b_d[k]
  e <- tab$b_elim[k]
  elim <- boin_eliminated(design, cnt$n, cnt$y)
  decide <- function(decision, nd, reason) {
    dw_mark_sample_size(
    structure(list(decision = decision, next_dose = as.integer(nd), current = current,
                   n = n, y = y, reason = reason, boundaries = c(escalate_max = l_e,
                   deescalate_min = l_d, eliminate_min = if (e > 0) e else NA_integer_),
                   eliminated = elim, design_name = "BOIN"),
              class = "dw_decision"), sum(cnt$n), dw_sample_size(design))
  }
  if (elim[1]) {
    return(decide("stop", NA, if (design$extrasafe && !(e > 0 && y >= e && current == 1))
      "the lowest dose is too toxic (extra safety rule or elimination)" else
        "the lowest dose is eliminated as too toxic"))
  }
  can_up <- current < J && !elim[current + 1L]
  if (n >= design$n_earlystop) {
    if (design$earlystop_regardless) {
      return(decide("stop", NA, sprintf("%d patients were treated at dose %d", n, current)))
    }
    if (y <= l_e) {
      if (current == 1L) can_up <- can_up && J > 1 && y < l_d
      if (!can_up) {
        return(decide("stop", NA, sprintf(paste0("%d patients were treated at dose %d and the ",
                                                 "rule would not move"), n, current)))
      }
      return(decide("escalate", current + 1L, sprintf("%d DLTs <= %d", y, l_e)))
    }
    if (y < l_d || current == 1L) {
      return(decide("stop", NA, sprintf(paste0("%d patients were treated at dose %d and the ",
                                               "rule would not move"), n, current)))
    }
    return(decide("de-escalate", current - 1L, sprintf("%d DLTs >= %d", y, l_d)))
  }
  if (elim[current]) {
    return(decide("de-escalate", current - 1L,
                  sprintf("dose %d is eliminated: %d of %d patients had a DLT", current, y, n)))
  }
  if (y > l_e) {
    if (y >= l_d && current > 1L) {
      return(decide("de-escalate", current - 1L,
                    sprintf("%d DLTs in %d patients >= %d", y, n, l_d)))
    }
    return(decide("stay", current, if (y >= l_d) "the lowest dose cannot be de-escalated" else
      sprintf("%d DLTs in %d patients is inside the interval", y, n)))
  }
  if (current == J) {
    return(decide("stay", current, "the highest dose is reached"))
  }
  if (elim[current + 1L]) {
    return(decide("stay", current, sprintf("dose %d is eliminated", current + 1L)))
  }
  decide("escalate", current + 1L, sprintf("%d DLTs in %d patients <= %d", y, n, l_e))
}

#' @export
print.dw_decision <- function(x, ...) {
  cat(sprintf("%s decision at dose %d (%d DLTs in %d patients): %s", x$design_name, x$current,
              x$y, x$n, toupper(x$decision)))
  if (!is.na(x$next_dose)) cat(sprintf(" to dose %d", x$next_dose))
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  invisible(x)
}
