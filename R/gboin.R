# gBOIN for a single agent with graded toxicity: severity scores, boundaries on the score rate,
# elimination, simulation and MTD selection from the summed scores.

# Severity weights of the toxicity grades, from grade 0 upwards.
gboin_check_weights <- function(w) {
  ok <- is.numeric(w) && is.null(dim(w)) && length(w) >= 2L && !anyNA(w) &&
    all(is.finite(w)) && all(w >= 0) && max(w) > 0
  if (!ok) {
    dw_fail("grade_weights", paste("a numeric vector of at least 2 non-negative severity weights",
                                   "(one per grade, from grade 0) with a positive largest weight"),
            w)
  }
  # Grades are ordered by severity: no toxicity (grade 0) must weigh least, and no grade less
  # than the one below it.
  down <- which(diff(w) < 0)
  if (length(down)) {
    k <- down[1] + 1L
    dw_abort(sprintf(paste0("`grade_weights[%d]` must be at least `grade_weights[%d]` (%s): a ",
                            "higher grade cannot be less severe than a lower one, not %s."),
                     k, k - 1L, format(w[k - 1L]), format(w[k])))
  }
  invisible(as.numeric(w))
}

# Labels of the grades: the names of the weights when all are given, else "Grade 0", ...
gboin_grade_labels <- function(w) {
  nm <- names(w)
  if (!is.null(nm) && !anyNA(nm) && all(nzchar(nm)) && !anyDuplicated(nm)) return(nm)
  paste("Grade", seq_along(w) - 1L)
}

# Smallest summed score s in [0, n] with P(score rate > target | s, n) = cutoff under the
# Beta(1 + s, 1 + n - s) posterior: a dose is eliminated when its score exceeds it. NA where n < 3
# or where even n patients at the worst score would not be eliminated.
gboin_elimination_scores <- function(target, cutoff, n) {
  vapply(n, function(k) {
    if (k < 3 || !(1 - target^(k + 1) > cutoff)) return(NA_real_)
    f <- function(s) 1 - stats::pbeta(target, s + 1, k - s + 1) - cutoff
    stats::uniroot(f, c(0, k), tol = 1e-10)$root
  }, 0)
}

#' gBOIN design for graded toxicity
#'
#' Sets up a generalized Bayesian optimal interval (gBOIN) design, in which
#' each patient's worst toxicity grade is turned into a severity score and the
#' dose decisions use the scores instead of a yes/no DLT indicator.
#'
#' **Scores.** Grade \eqn{g = 0, \dots, K-1} carries the severity weight
#' \eqn{w_g} (`grade_weights`, grade 0 first); a patient with grade \eqn{g}
#' contributes the normalized score \eqn{s_g = w_g / \max_k w_k \in [0, 1]}, a
#' quasi-Bernoulli outcome. With \eqn{n} patients at the current dose the summed
#' score is \eqn{S = \sum_i s_{g_i}} and the score rate \eqn{\hat p = S/n}.
#'
#' **Target.** `target` is the target normalized score rate \eqn{\phi}: for a
#' target equivalent toxicity score \eqn{\tau} on the weight scale,
#' \eqn{\phi = \tau / \max_k w_k}. With weights \eqn{(0, 1)} the score is the
#' DLT indicator and \eqn{\phi} the target DLT rate.
#'
#' **Boundaries.** The quasi-binomial likelihood of the scores has the form of
#' the binomial one, so the optimal interval boundaries of BOIN apply to the
#' score rate (see [boin_boundaries()]):
#' \deqn{\lambda_e = \frac{\log\{(1-\phi_1)/(1-\phi)\}}{\log\{\phi(1-\phi_1)/(\phi_1(1-\phi))\}},
#' \qquad
#' \lambda_d = \frac{\log\{(1-\phi)/(1-\phi_2)\}}{\log\{\phi_2(1-\phi)/(\phi(1-\phi_2))\}},}
#' with \eqn{\phi_1} = `p_saf` and \eqn{\phi_2} = `p_tox`. Escalate if
#' \eqn{S \le n\lambda_e}, de-escalate if \eqn{S \ge n\lambda_d}, otherwise
#' stay.
#'
#' **Elimination.** Under a Beta(1, 1) prior the score rate has the
#' quasi-posterior Beta\eqn{(1 + S, 1 + n - S)}. With
#' `elimination = "posterior"` (the published rule) a dose and all higher doses
#' are eliminated once \eqn{n \ge 3} and
#' \eqn{P(p > \phi \mid S, n) = 1 - F_{Beta(S+1, n-S+1)}(\phi) >} `cutoff_eli`.
#' With `elimination = "table"` the dose is eliminated when \eqn{S} reaches
#' the elimination count of BOIN for \eqn{n} patients, the smallest whole
#' number \eqn{e} with \eqn{1 - F_{Beta(e+1, n-e+1)}(\phi) >} `cutoff_eli`
#' (a coarser rule on whole scores). If the lowest dose is eliminated the trial
#' stops. With `extrasafe`, the trial also stops when the lowest dose has at
#' least 3 patients and \eqn{P(p > \phi \mid S, n) >} `cutoff_eli - offset`.
#' Once `n_earlystop` patients have been treated at the current dose the trial
#' stops if the rule would not move the dose (or, with `earlystop_regardless`,
#' whatever it says).
#'
#' **MTD.** At the end, among doses not eliminated with at least `min_n_mtd`
#' patients, the shrunken score rates \eqn{(S + 0.05)/(n + 0.1)} are smoothed by
#' isotonic regression weighted by the inverse variance of
#' Beta\eqn{(S + 0.05, n - S + 0.05)}, and the dose whose estimate is closest to
#' \eqn{\phi} is selected (a tiny increment by dose breaks ties towards the
#' higher of equal estimates and the lower of estimates equally far from
#' \eqn{\phi}).
#'
#' @param target Target normalized score rate \eqn{\phi}, strictly between 0
#'   and 1.
#' @param grade_weights Severity weight of each toxicity grade, from grade 0
#'   (no toxicity) upwards; non-negative, not decreasing from grade to grade,
#'   with a positive largest weight. Names,
#'   if given, label the grades.
#' @param n_cohorts Maximum number of cohorts.
#' @param cohort_size Patients per cohort.
#' @param start_dose Starting dose level.
#' @param n_earlystop Patients at the current dose from which the trial may
#'   stop early (the default 100 effectively switches the rule off).
#' @param p_saf,p_tox Score rates deemed sub-therapeutic and overly toxic; see
#'   [boin_boundaries()].
#' @param cutoff_eli Posterior probability cut-off for elimination.
#' @param elimination `"posterior"` (the Beta posterior of the summed score)
#'   or `"table"` (BOIN's whole-number elimination counts applied to the
#'   summed score).
#' @param extrasafe Apply the extra safety stopping rule at the lowest dose.
#' @param offset Amount by which the extra safety rule lowers `cutoff_eli`.
#' @param earlystop_regardless Stop at `n_earlystop` whatever the decision.
#' @param max_n Cap on the total number of patients (`NULL`: no cap beyond
#'   `n_cohorts * cohort_size`). The cohort that reaches the cap is the last.
#' @param min_n_mtd Least number of patients a dose needs to be selected.
#' @return An object of class `c("gboin_design", "dw_design")`.
#' @references Mu R, Yuan Y, Xu J, Mandrekar SJ, Yin J (2019). gBOIN: a unified
#'   model-assisted phase I trial design accounting for toxicity grades, and
#'   binary or continuous end points. *Journal of the Royal Statistical
#'   Society: Series C*, 68(2), 289-308. \doi{10.1111/rssc.12263}
#'
#'   Liu S, Yuan Y (2015). Bayesian optimal interval designs for phase I
#'   clinical trials. *Journal of the Royal Statistical Society: Series C*,
#'   64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 10)
#' d
#' @export
gboin_design <- function(target, grade_weights, n_cohorts, cohort_size = 3, start_dose = 1,
                         n_earlystop = 100, p_saf = 0.6 * target, p_tox = 1.4 * target,
                         cutoff_eli = 0.95, elimination = c("posterior", "table"),
                         extrasafe = FALSE, offset = 0.05, earlystop_regardless = FALSE,
                         max_n = NULL, min_n_mtd = 0) {
  check_prob(target, "target")
  w <- gboin_check_weights(grade_weights)
  n_cohorts <- check_count(n_cohorts, "n_cohorts", 1, 10000)
  cohort_size <- check_count(cohort_size, "cohort_size", 1, 1000)
  start_dose <- check_count(start_dose, "start_dose", 1)
  n_earlystop <- check_count(n_earlystop, "n_earlystop", 1)
  if (missing(p_tox)) check_default_upper_rate(target)
  lambda <- boin_boundaries(target, p_saf, p_tox)
  check_prob(cutoff_eli, "cutoff_eli")
  if (identical(elimination, c("posterior", "table"))) elimination <- "posterior"
  check_choice(elimination, "elimination", c("posterior", "table"))
  check_flag(extrasafe, "extrasafe")
  check_number(offset, "offset", 0, cutoff_eli, open = c(FALSE, TRUE))
  check_flag(earlystop_regardless, "earlystop_regardless")
  if (!is.null(max_n)) max_n <- check_count(max_n, "max_n", 1)
  min_n_mtd <- check_count(min_n_mtd, "min_n_mtd", 0)
  check_min_n_mtd(min_n_mtd, min(n_cohorts * cohort_size, if (is.null(max_n)) Inf else max_n))

  n <- seq_len(max(n_cohorts * cohort_size, 3L))
  if (any(n >= 3 & 1 - stats::pbeta(target, 1, n + 1) > cutoff_eli)) {
    dw_abort(sprintf(paste0("`cutoff_eli` must be high enough that a dose without toxicity is ",
                            "never eliminated; %s with target %s is not."), format(cutoff_eli),
                     format(target)))
  }
  tables <- list(n = n, escalate = n * lambda[["lambda_e"]],
                 deescalate = n * lambda[["lambda_d"]],
                 b_elim = boin_elimination_counts(target, cutoff_eli, n),
                 elim_score = gboin_elimination_scores(target, cutoff_eli, n))
  labels <- gboin_grade_labels(grade_weights)
  dw_seal(structure(
    list(name = "gBOIN", target = target, grade_weights = stats::setNames(w, labels),
         scores = stats::setNames(w / max(w), labels), n_cohorts = n_cohorts,
         cohort_size = cohort_size, start_dose = start_dose, n_earlystop = n_earlystop,
         p_saf = p_saf, p_tox = p_tox, lambda_e = lambda[["lambda_e"]],
         lambda_d = lambda[["lambda_d"]], cutoff_eli = cutoff_eli, elimination = elimination,
         extrasafe = extrasafe, offset = offset, earlystop_regardless = earlystop_regardless,
         max_n = max_n, min_n_mtd = min_n_mtd, tables = tables),
    class = c("gboin_design", "dw_design")))
}

# The decision table of a gBOIN design by number of patients: score boundaries as protocols show
# them (escalate if S <=, de-escalate if S >=, eliminate if S > or >=).
gboin_decision_matrix <- function(design, n_show) {
  tab <- design$tables
  k <- seq_len(n_show)
  fmt <- function(v) ifelse(is.na(v), "NA", formatC(v, format = "f", digits = 3))
  esc <- fmt(tab$escalate[k])
  de <- tab$deescalate[k]
  de <- fmt(ifelse(de > k, NA_real_, de))
  if (design$elimination == "posterior") {
    el <- fmt(tab$elim_score[k])
    el_lab <- "Eliminate if summed score >"
  } else {
    el <- fmt(ifelse(tab$b_elim[k] > 0L, tab$b_elim[k], NA_real_))
    el_lab <- "Eliminate if summed score >="
  }
  m <- rbind(esc, de, el)
  dimnames(m) <- list(c("Escalate if summed score <=", "De-escalate if summed score >=", el_lab),
                      k)
  m
}

#' @export
print.gboin_design <- function(x, ...) {
  cat("gBOIN design for a single agent with graded toxicity\n")
  cat("Severity score of each grade (weight / largest weight):\n")
  g <- rbind(Weight = format(x$grade_weights, digits = 4),
             Score = formatC(x$scores, format = "f", digits = 3))
  print(g, quote = FALSE, right = TRUE)
  cat(sprintf("  Target score rate %s; p_saf %s, p_tox %s\n", format(x$target),
              format(signif(x$p_saf, 4)), format(signif(x$p_tox, 4))))
  cat(sprintf("  Escalate if the score rate at the current dose <= lambda_e = %.4f\n", x$lambda_e))
  cat(sprintf("  De-escalate if the score rate at the current dose >= lambda_d = %.4f\n",
              x$lambda_d))
  if (x$elimination == "posterior") {
    cat(sprintf(paste0("  Eliminate a dose (and higher doses) if P(score rate > %s | data) > %s",
                       " (Beta(1 + S, 1 + n - S) posterior)\n"), format(x$target),
                format(x$cutoff_eli)))
  } else {
    cat(sprintf(paste0("  Eliminate a dose (and higher doses) when the summed score reaches the ",
                       "BOIN elimination count (cut-off %s)\n"), format(x$cutoff_eli)))
  }
  cat(sprintf("  Up to %d cohorts of %d; start at dose %d%s\n", x$n_cohorts, x$cohort_size,
              x$start_dose, if (is.null(x$max_n)) "" else
                sprintf("; at most %d patients", x$max_n)))
  if (dw_rule_reachable(x, x$n_earlystop)) {
    cat(sprintf("  Stop early once %d patients are treated at a dose%s\n", x$n_earlystop,
                if (x$earlystop_regardless) " (whatever the decision)" else
                  " (if the decision is to stay)"))
  }
  if (x$extrasafe) {
    cat(sprintf("  Extra safety: stop if P(score rate > %s | data) > %s at the lowest dose\n",
                format(x$target), format(x$cutoff_eli - x$offset)))
  }
  n_show <- boin_table_width(x)
  cat("\nDecision table by number of patients treated at the current dose\n")
  cat("(S = summed score of those patients; NA: not possible with that many patients)\n")
  print(gboin_decision_matrix(x, n_show), quote = FALSE, right = TRUE)
  invisible(x)
}

# True grade probabilities: a matrix with one row per dose and one column per grade, each row
# summing to 1.
gboin_check_grade_prob <- function(p, K) {
  ok <- is.numeric(p) && is.matrix(p) && nrow(p) >= 1L && !anyNA(p) && all(p >= 0 & p <= 1)
  if (!ok) {
    dw_fail("grade_prob", paste("a numeric matrix of probabilities in [0, 1] with one row per",
                                "dose and one column per grade"), p)
  }
  if (ncol(p) != K) {
    dw_abort(sprintf(paste0("`grade_prob` must have %d columns (one per grade of ",
                            "`grade_weights`), not %d."), K, ncol(p)))
  }
  sums <- rowSums(p)
  bad <- which(abs(sums - 1) > 1e-6)
  if (length(bad)) {
    dw_abort(sprintf(paste0("Each row of `grade_prob` must sum to 1 (the probabilities of the ",
                            "grades at one dose), but dose %d sums to %s."), bad[1],
                     format(sums[bad[1]], digits = 7)))
  }
  storage.mode(p) <- "double"
  p
}

# Exceedance probabilities by dose: entry (k + 1, j) is P(grade >= k) at dose j (grades x doses).
gboin_exceedance <- function(p) {
  K <- ncol(p)
  ex <- matrix(0, K, nrow(p))
  for (j in seq_len(nrow(p))) ex[, j] <- rev(cumsum(rev(p[j, ])))
  ex
}

# Doses eliminated at the end of a gBOIN trial (one row per trial): the flags the trial set, plus
# the elimination rule applied to the final counts (from the first dose it holds at upwards) and,
# with the extra safety rule, all doses when the lowest dose meets it.
gboin_final_eliminated <- function(design, n, S, eliminated = NULL) {
  N <- nrow(n)
  J <- ncol(n)
  elim <- if (is.null(eliminated)) matrix(FALSE, N, J) else eliminated
  post <- 1 - stats::pbeta(design$target, S + 1, pmax(n - S, 0) + 1)
  if (design$elimination == "posterior") {
    possible <- n >= 3 & 1 - design$target^(n + 1) > design$cutoff_eli
    holds <- possible & post > design$cutoff_eli
  } else {
    b_elim <- design$tables$b_elim
    # A real trial may hold more patients at a dose than the design planned: extend the table.
    if (length(n) && max(n) > length(b_elim)) {
      b_elim <- boin_elimination_counts(design$target, design$cutoff_eli, seq_len(max(n)))
    }
    e <- matrix(b_elim[pmin(pmax(n, 1L), length(b_elim))], N, J)
    possible <- n >= 1 & e > 0L
    holds <- possible & S >= e
  }
  holds[is.na(holds)] <- FALSE
  if (J > 1) {
    for (j in 2:J) holds[, j] <- holds[, j] | holds[, j - 1]
  }
  elim <- elim | holds
  if (design$extrasafe) {
    es <- possible[, 1] & n[, 1] >= 3 & post[, 1] > design$cutoff_eli - design$offset
    es[is.na(es)] <- FALSE
    elim[es, ] <- TRUE
  }
  elim
}

# The same for simulated trials, cheaply: the trial applied the elimination rule after every
# cohort except one that reached the sample-size cap, and stopped (code 1) when the extra safety
# rule held, so the rule needs re-applying only to trials that ended at the cap.
gboin_sim_eliminated <- function(design, trials) {
  elim <- trials$eliminated
  safety <- trials$stop_code == 1L
  if (any(safety)) elim[safety, ] <- TRUE
  cap <- which(trials$stop_code == 3L)
  if (length(cap)) {
    elim[cap, ] <- gboin_final_eliminated(design, trials$n_pts[cap, , drop = FALSE],
                                          trials$score_sum[cap, , drop = FALSE],
                                          elim[cap, , drop = FALSE])
  }
  elim
}

gboin_reason_labels <- c(
  "1" = "lowest dose too toxic",
  "2" = "no dose with enough patients"
)

#' Operating characteristics of a gBOIN design
#'
#' Simulates `n_sims` trials of the design under the true probabilities of
#' the toxicity grades at each dose and selects each trial's MTD from the
#' summed scores (see [gboin_design()]). A patient's grade is drawn from the
#' dose's exceedance probabilities \eqn{P(\text{grade} \ge k)}, computed from
#' `grade_prob`. Each trial's MTD is selected among the doses it did not
#' eliminate, with the elimination and extra safety rules also applied to the
#' final counts as [select_mtd.gboin_design()] does for a real trial (this
#' matters when the last cohort reached `max_n`, which ends the trial before
#' the rules are applied, and when the extra safety rule stopped the trial: no
#' MTD is then selected).
#'
#' @param design A `gboin_design`.
#' @param grade_prob True grade probabilities: a matrix with one row per dose
#'   (lowest first) and one column per grade (grade 0 first, as in
#'   `grade_weights`); each row sums to 1.
#' @param n_sims Number of simulated trials.
#' @param seed Optional seed: with it the result is reproducible and the
#'   caller's random stream is left as it was; without it the simulation
#'   continues the caller's stream.
#' @param progress Show a progress bar (on by default in interactive sessions).
#' @param keep_trials Keep every trial's results in the `trials` element (by
#'   default only the summaries are kept, so memory does not grow with
#'   `n_sims`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return A [dw_oc] object of subclass `gboin_oc`. The dose table shows the
#'   true score rate, the selection percentage, and the mean patients and
#'   summed score per dose; `extra$grades` holds the grade distribution of the
#'   treated patients and `extra$grades_by_dose` the mean patients per dose
#'   and grade. With `keep_trials = TRUE` its `trials` element holds the
#'   per-trial results (`n_pts`, `score_sum`, `n_grade` (trial x dose x
#'   grade), `eliminated`, `cohorts_used`, `stop_code`, `mtd`, `reason`).
#' @examples
#' d <- gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 10)
#' p <- rbind(c(0.80, 0.15, 0.04, 0.01), c(0.65, 0.25, 0.07, 0.03),
#'            c(0.50, 0.30, 0.13, 0.07), c(0.35, 0.30, 0.20, 0.15))
#' simulate_oc(d, grade_prob = p, n_sims = 500, seed = 1)
#' @inherit gboin_design references
#' @export
simulate_oc.gboin_design <- function(design, grade_prob, n_sims = 10000, seed = NULL,
                                     progress = interactive(), keep_trials = FALSE, ...) {
  check_dots(...)
  w <- unname(design$grade_weights)
  K <- length(w)
  p <- gboin_check_grade_prob(grade_prob, K)
  J <- nrow(p)
  n_sims <- check_oc_run(n_sims, seed, progress, keep_trials)
  check_start_in_scenario(design, J, "`grade_prob`")
  exceed <- gboin_exceedance(p)
  cohorts <- rep(design$cohort_size, design$n_cohorts)
  max_n <- if (is.null(design$max_n)) .Machine$integer.max else design$max_n
  by_table <- design$elimination == "table"
  labels <- names(design$grade_weights)
  grade_of_cell <- kronecker(diag(K), matrix(1, J, 1))
  plan <- oc_plan(
    design, "gBOIN", truth = list(`True score rate` = as.vector(p %*% (w / max(w)))),
    run = function(n, seed) {
      trials <- gboin_simulate_cpp(n, exceed, w, cohorts, design$start_dose, design$n_earlystop,
                                   design$earlystop_regardless, design$extrasafe, design$target,
                                   design$lambda_e, design$lambda_d, design$cutoff_eli,
                                   design$offset, by_table, design$tables$b_elim, max_n)
      elim <- gboin_sim_eliminated(design, trials)
      n_real <- trials$n_pts
      storage.mode(n_real) <- "double"
      sel <- select_mtd_estimate_cpp(elim, trials$n_pts, trials$score_sum, n_real,
                                     design$target, design$min_n_mtd)
      trials$mtd <- sel$mtd
      trials$reason <- sel$reason
      trials
    },
    measure = function(trials) {
      # Patients of each grade per trial (summed over the doses), for their means and SEs; per
      # dose and grade only the means are reported, from the counts. With the trials x doses x
      # grades counts as a trials x (doses * grades) matrix, one product with the indicator of
      # each column's grade sums them (whole numbers, so exactly) without a copy per grade.
      by_cell <- trials$n_grade
      dim(by_cell) <- c(length(trials$mtd), J * K)
      per_grade <- by_cell %*% grade_of_cell
      list(selected = trials$mtd, reason = trials$reason, stop_code = trials$stop_code,
           per_dose = list(Patients = trials$n_pts, Score = trials$score_sum),
           overall = list(`Sample size` = "Patients", `Summed score` = "Score"),
           sums = list(grades = per_grade), counts = list(n_grade = colSums(trials$n_grade)))
    },
    no_select_labels = gboin_reason_labels, stop_labels = boin_stop_labels,
    unused_stops = boin_unused_codes(design)$stops, chunk_size = dw_stream_chunk_size(J * K),
    finish = function(oc, tally) {
      N <- tally$n
      g <- tally$sums$grades
      ms <- oc_mean_se(g$s1, g$s2, N)
      total <- sum(g$s1)
      oc$extra$grades <- data.frame(
        grade = labels, weight = w, score = w / max(w), patients_mean = ms$mean,
        patients_se = ms$se,
        pct_of_patients = if (total > 0) 100 * g$s1 / total else rep(NA_real_, K),
        stringsAsFactors = FALSE)
      by_dose <- matrix(NA_real_, J, K, dimnames = list(paste("Dose", seq_len(J)), labels))
      by_dose[] <- tally$counts$n_grade / N
      oc$extra$grades_by_dose <- by_dose
      oc
    },
    class = "gboin_oc")
  oc_run(plan, n_sims, seed, progress, keep_trials)
}

#' @export
print.gboin_oc <- function(x, digits = 1, ...) {
  NextMethod()
  g <- x$extra$grades
  cat("\nToxicity grades of the treated patients (mean per trial):\n")
  out <- data.frame(score = formatC(g$score, format = "f", digits = 2),
                    patients = fmt_est(g$patients_mean, g$patients_se, digits),
                    `% of patients` = formatC(g$pct_of_patients, format = "f", digits = digits),
                    row.names = g$grade, check.names = FALSE)
  print(out, right = TRUE)
  invisible(x)
}

# Patients per dose and grade of one real trial: doses in rows, grades in columns.
gboin_check_n_grade <- function(x, K) {
  ok <- is.numeric(x) && is.matrix(x) && nrow(x) >= 1L && !anyNA(x) && all(is.finite(x)) &&
    is_whole(x) && all(x >= 0) && all(x <= .Machine$integer.max)
  if (!ok) {
    dw_fail("n_grade", paste("a matrix of whole numbers of at least 0 (patients with one row per",
                             "dose and one column per grade)"), x)
  }
  if (ncol(x) != K) {
    dw_abort(sprintf(paste0("`n_grade` must have %d columns (one per grade of ",
                            "`grade_weights`), not %d."), K, ncol(x)))
  }
  storage.mode(x) <- "integer"
  x
}

#' Select the MTD of a gBOIN trial
#'
#' Applies the design's elimination rule (and extra safety rule) to the
#' trial's summed scores, smooths the shrunken score rates of the remaining
#' tried doses by weighted isotonic regression and selects the dose whose
#' estimate is closest to the target score rate (see [gboin_design()]). The
#' 95% interval of each dose's score rate is the equal-tailed interval of its
#' Beta(S + 0.05, n - S + 0.05) quasi-posterior, before smoothing.
#'
#' @param design A `gboin_design`.
#' @param n_grade Patients treated at each dose by worst toxicity grade: a
#'   matrix with one row per dose (lowest first) and one column per grade
#'   (grade 0 first, as in `grade_weights`).
#' @param ... Must be empty: an unknown or misspelt argument is an error.
#' @return An object of class `dw_mtd` with the selected dose (`mtd`, `NA` if
#'   none), the reason, and a per-dose table of patients, summed scores,
#'   estimates and elimination.
#' @examples
#' d <- gboin_design(target = 0.2, grade_weights = c(0, 0.5, 1, 1.5), n_cohorts = 10)
#' counts <- rbind(c(3, 0, 0, 0), c(5, 1, 0, 0), c(9, 5, 2, 2), c(2, 1, 0, 0))
#' select_mtd(d, n_grade = counts)
#' @inherit gboin_design references
#' @export
select_mtd.gboin_design <- function(design, n_grade, ...) {
  check_dots(...)
  w <- unname(design$grade_weights)
  cnt <- gboin_check_n_grade(n_grade, length(w))
  J <- nrow(cnt)
  n <- as.integer(rowSums(cnt))
  S <- as.vector(cnt %*% w) / max(w)
  n_mat <- matrix(n, nrow = 1L)
  S_mat <- matrix(S, nrow = 1L)
  elim <- gboin_final_eliminated(design, n_mat, S_mat)
  sel <- select_mtd_estimate_cpp(elim, n_mat, S_mat, matrix(as.double(n), nrow = 1L),
                                 design$target, design$min_n_mtd)
  tried <- n > 0
  inc <- which(tried & !elim[1, ])
  est <- rep(NA_real_, J)
  if (length(inc)) {
    a <- S[inc] + 0.05
    m <- n[inc] + 0.1
    est[inc] <- dw_pava(a / m, 1 / ((a * (n[inc] - S[inc] + 0.05)) / (m^2 * (m + 1))))
  }
  a <- S + 0.05
  b <- pmax(n - S, 0) + 0.05
  table <- data.frame(dose = seq_len(J), n_pts = n, score_sum = S,
                      observed = ifelse(tried, S / pmax(n, 1), NA_real_), estimate = est,
                      lower_95 = ifelse(tried, stats::qbeta(0.025, a, b), NA_real_),
                      upper_95 = ifelse(tried, stats::qbeta(0.975, a, b), NA_real_),
                      eliminated = elim[1, ])
  reason <- c("an MTD was selected", gboin_reason_labels)[sel$reason + 1L]
  structure(list(mtd = sel$mtd, reason_code = sel$reason, reason = unname(reason),
                 target = design$target, table = table, design_name = "gBOIN"),
            class = "dw_mtd")
}
