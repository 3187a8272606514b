# Operating characteristics: running simulations in chunks under a seed, and the `dw_oc` class that
# every design's simulate_oc() returns.

#' Simulate a design's operating characteristics
#'
#' `simulate_oc()` runs many virtual trials of a design under true outcome
#' probabilities and summarises them: selection percentage per dose, mean
#' patients and events per dose, why trials stopped, and the mean sample size,
#' each with its Monte Carlo standard error. Methods exist for every design of
#' the package; see the design's own help page for its scenario arguments.
#'
#' @param design A design object, for example from [boin_design()].
#' @param ... Scenario arguments of the design's method (true probabilities),
#'   and `n_sims`, `seed` and `progress`.
#' @return An object of class `dw_oc`; see [dw_oc].
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45), n_sims = 500, seed = 1)
#' @export
simulate_oc <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("simulate_oc")
}

#' @export
simulate_oc.default <- function(design, ...) {
  dw_no_method(design, "simulate_oc", "operating characteristics")
}

#' Select the maximum tolerated dose of one trial
#'
#' @param design A design object.
#' @param ... The trial's data; see the design's method.
#' @return A classed list with the selected dose and the estimates behind it.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' select_mtd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 3, 5))
#' @export
select_mtd <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("select_mtd")
}

#' @export
select_mtd.default <- function(design, ...) {
  dw_no_method(design, "select_mtd", "MTD selection", "select_obd")
}

#' Select the optimal biological dose of one trial
#'
#' @param design A design object of a phase I/II design.
#' @param ... The trial's data; see the design's method.
#' @return A classed list with the selected dose and the estimates behind it.
#' @references Lin R, Zhou Y, Yan F, Li D, Yuan Y (2020). BOIN12: Bayesian
#'   optimal interval phase I/II trial design for utility-based dose finding
#'   in immunotherapy and targeted therapies. *JCO Precision Oncology*, 4,
#'   1393-1402.
#' @examples
#' d <- boin12_design(target = 0.35, eff_min = 0.25, n_cohorts = 10)
#' select_obd(d, n_pts = c(3, 6, 12, 9), n_tox = c(0, 1, 2, 4),
#'            n_resp = c(0, 2, 6, 5), n_tox_resp = c(0, 0, 1, 2))
#' @export
select_obd <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("select_obd")
}

#' @export
select_obd.default <- function(design, ...) {
  dw_no_method(design, "select_obd", "OBD selection", "select_mtd")
}

#' Decide the dose for the next cohort of a running trial
#'
#' @param design A design object.
#' @param ... The trial's data so far; see the design's method.
#' @return A classed list with the decision, the next dose and the reason.
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' next_dose(d, current = 2, n_pts = c(3, 3, 0, 0), n_tox = c(0, 1, 0, 0))
#' @export
next_dose <- function(design, ...) {
  if (!missing(design)) dw_check_design(design)
  UseMethod("next_dose")
}

#' @export
next_dose.default <- function(design, ...) {
  dw_no_method(design, "next_dose", "next-dose rule")
}

# Evaluate `code` after set.seed(seed) and put the caller's random stream back afterwards. With
# a NULL seed the code runs on the caller's stream and advances it.
with_dw_seed <- function(seed, code) {
  if (is.null(seed)) return(code)
  genv <- globalenv()
  had <- exists(".Random.seed", envir = genv, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = genv, inherits = FALSE) else NULL
  on.exit({
    if (had) {
      assign(".Random.seed", old, envir = genv)
    } else if (exists(".Random.seed", envir = genv, inherits = FALSE)) {
      rm(".Random.seed", envir = genv)
    }
  })
  set.seed(seed)
  code
}

# Number of trials per native call. Splitting a simulation lets a progress bar move and lets the
# user interrupt between chunks.
dw_chunk_size <- 1000L

# Run `n_sims` trials as consecutive chunks: `simulate_chunk(n, k)` runs n trials for chunk k and
# returns a named list of per-trial results (vectors, or arrays with the trial index first). Where
# the engine draws only from R's stream, chunks continue one stream, so the result is the same as
# one call of n_sims trials.
run_trials <- function(n_sims, simulate_chunk, progress = FALSE,
                       chunk_size = dw_chunk_size) {
  n_chunks <- ceiling(n_sims / chunk_size)
  if (n_chunks <= 1L) return(simulate_chunk(as.integer(n_sims), 1L))
  sizes <- c(rep(chunk_size, n_chunks - 1L), n_sims - chunk_size * (n_chunks - 1L))
  pb <- NULL
  if (isTRUE(progress)) {
    pb <- utils::txtProgressBar(min = 0, max = n_sims, style = 3)
    on.exit(close(pb))
  }
  parts <- vector("list", n_chunks)
  done <- 0L
  for (k in seq_len(n_chunks)) {
    parts[[k]] <- simulate_chunk(as.integer(sizes[k]), k)
    done <- done + sizes[k]
    if (!is.null(pb)) utils::setTxtProgressBar(pb, done)
  }
  bind_trials(parts)
}

# Seeds of the per-call generators of designs that take one (time-to-event and backfill designs):
# one per chunk of dw_chunk_size trials, drawn from R's stream before any trial runs, so that the
# result depends only on the R seed and n_sims.
dw_chunk_seeds <- function(n_sims, chunk_size = dw_chunk_size) {
  n_chunks <- max(1L, ceiling(n_sims / chunk_size))
  floor(stats::runif(n_chunks) * 2147483647)
}

# Concatenate chunk results along the trial index (the first dimension of every element).
bind_trials <- function(parts) {
  out <- parts[[1]]
  for (nm in names(out)) {
    pieces <- lapply(parts, `[[`, nm)
    d <- dim(pieces[[1]])
    if (is.null(d)) {
      out[[nm]] <- unlist(pieces, use.names = FALSE)
    } else {
      rows <- vapply(pieces, function(p) dim(p)[1], 1L)
      flat <- do.call(rbind, lapply(pieces, function(p) matrix(p, nrow = dim(p)[1])))
      dim(flat) <- c(sum(rows), d[-1])
      out[[nm]] <- flat
    }
  }
  out
}

# Percentage of trials with a property, and its Monte Carlo standard error.
pct_se <- function(hit) {
  N <- length(hit)
  if (N == 0L) return(c(NA_real_, NA_real_))
  p <- mean(hit)
  c(100 * p, 100 * sqrt(p * (1 - p) / N))
}

# Mean of a per-trial quantity and its Monte Carlo standard error.
mean_se <- function(x) {
  N <- length(x)
  if (N == 0L) return(c(NA_real_, NA_real_))
  c(mean(x), if (N > 1L) stats::sd(x) / sqrt(N) else NA_real_)
}

#' Operating characteristics of a simulated design
#'
#' Every `simulate_oc()` method returns a `dw_oc` object. It holds the
#' per-trial results (`trials`) and these summaries, each with its Monte Carlo
#' standard error (a percentage's SE is `100 * sqrt(p * (1 - p) / n_sims)`, a
#' mean's is `sd / sqrt(n_sims)`):
#' * `doses`: per dose, the true probabilities, the percentage of trials that
#'   selected the dose, and the mean count of patients and events;
#' * `no_selection`: the percentage of trials that selected no dose, by reason;
#' * `stopping`: the percentage of trials ending for each reason;
#' * `overall`: the mean sample size (and the mean duration where time is
#'   simulated) and any design-specific means.
#'
#' `print()` shows the table a protocol shows; `summary()` returns the tables;
#' `as.data.frame()` the per-dose table; `plot()` draws the selection
#' percentage and mean patients per dose.
#'
#' @param x,object A `dw_oc` object.
#' @param digits Decimal places shown.
#' @param ... Further arguments (unused, or passed to graphics functions).
#' @references Liu S, Yuan Y (2015). Bayesian optimal interval designs for
#'   phase I clinical trials. *Journal of the Royal Statistical Society:
#'   Series C*, 64(3), 507-523. \doi{10.1111/rssc.12089}
#' @examples
#' d <- boin_design(target = 0.3, n_cohorts = 10, cohort_size = 3)
#' oc <- simulate_oc(d, true_tox = c(0.05, 0.15, 0.3, 0.45), n_sims = 500, seed = 1)
#' summary(oc)
#' head(as.data.frame(oc))
#' plot(oc)
#' @name dw_oc
NULL

# Build a dw_oc object.
# - truth: named list of per-dose true values (shown as columns of the dose table)
# - selected: per-trial selected dose (1-based, NA for none); reason: per-trial reason code
# - no_select_labels: labels of the non-zero reason codes, named by code
# - per_dose: named list of trials x doses matrices whose means are shown (first = patients)
# - stop_code with stop_labels named by code; sample_size per trial; duration optional
# - overall_extra: named list of further per-trial quantities whose means are shown
new_dw_oc <- function(design, design_name, truth, trials, selected, reason, no_select_labels,
                      per_dose, stop_code, stop_labels, sample_size, duration = NULL,
                      overall_extra = list(), selection_name = "MTD", dose_labels = NULL,
                      seed = NULL, extra = list(), class = character()) {
  N <- length(selected)
  J <- ncol(per_dose[[1]])
  if (is.null(dose_labels)) dose_labels <- paste("Dose", seq_len(J))
  doses <- data.frame(dose = dose_labels, stringsAsFactors = FALSE)
  for (nm in names(truth)) doses[[nm]] <- truth[[nm]]
  sel <- vapply(seq_len(J), function(j) pct_se(!is.na(selected) & selected == j), numeric(2))
  doses$selected_pct <- sel[1, ]
  doses$selected_se <- sel[2, ]
  for (nm in names(per_dose)) {
    m <- per_dose[[nm]]
    doses[[paste0(nm, "_mean")]] <- if (N) colMeans(m) else rep(NA_real_, J)
    doses[[paste0(nm, "_se")]] <- if (N > 1) apply(m, 2, stats::sd) / sqrt(N) else
      rep(NA_real_, J)
  }
  codes <- as.integer(names(no_select_labels))
  ns <- vapply(codes, function(k) pct_se(is.na(selected) & reason == k), numeric(2))
  no_selection <- data.frame(reason = unname(no_select_labels),
                             pct = ns[1, ], se = ns[2, ], stringsAsFactors = FALSE)
  scodes <- as.integer(names(stop_labels))
  st <- vapply(scodes, function(k) pct_se(stop_code == k), numeric(2))
  stopping <- data.frame(code = scodes, reason = unname(stop_labels), pct = st[1, ],
                         se = st[2, ], stringsAsFactors = FALSE)
  overall_vals <- c(list(`Sample size` = sample_size),
                    if (!is.null(duration)) list(Duration = duration), overall_extra)
  ov <- vapply(overall_vals, mean_se, numeric(2))
  overall <- data.frame(quantity = names(overall_vals), mean = ov[1, ], se = ov[2, ],
                        stringsAsFactors = FALSE, row.names = NULL)
  structure(
    list(design = design, design_name = design_name, n_sims = N, seed = seed,
         selection_name = selection_name, truth_names = names(truth),
         metric_names = names(per_dose), doses = doses, no_selection = no_selection,
         stopping = stopping, overall = overall, trials = trials, extra = extra),
    class = c(class, "dw_oc"))
}

fmt_est <- function(est, se, digits) {
  out <- formatC(est, format = "f", digits = digits)
  ok <- !is.na(se)
  out[ok] <- paste0(out[ok], " (", formatC(se[ok], format = "f", digits = digits), ")")
  out
}

# The per-dose table as printed: truth columns, then "estimate (SE)" cells.
oc_dose_display <- function(x, digits) {
  d <- x$doses
  out <- data.frame(row.names = d$dose)
  for (nm in x$truth_names) out[[nm]] <- formatC(d[[nm]], format = "f", digits = 2)
  out[[paste(x$selection_name, "selected %")]] <- fmt_est(d$selected_pct, d$selected_se, digits)
  for (nm in x$metric_names) {
    out[[nm]] <- fmt_est(d[[paste0(nm, "_mean")]], d[[paste0(nm, "_se")]], digits)
  }
  out
}

# No-selection reasons, stopping reasons and overall means, as every summary prints them.
print_oc_footer <- function(x, digits) {
  cat(sprintf("\nNo %s selected: %s%%\n", x$selection_name,
              formatC(sum(x$no_selection$pct), format = "f", digits = digits)))
  for (k in seq_len(nrow(x$no_selection))) {
    cat(sprintf("  %-48s %s%%\n", x$no_selection$reason[k],
                fmt_est(x$no_selection$pct[k], x$no_selection$se[k], digits)))
  }
  cat("Trial ended because:\n")
  for (k in seq_len(nrow(x$stopping))) {
    cat(sprintf("  %-48s %s%%\n", x$stopping$reason[k],
                fmt_est(x$stopping$pct[k], x$stopping$se[k], digits)))
  }
  for (k in seq_len(nrow(x$overall))) {
    cat(sprintf("Mean %s: %s\n", tolower(x$overall$quantity[k]),
                fmt_est(x$overall$mean[k], x$overall$se[k], digits)))
  }
}

#' @rdname dw_oc
#' @export
print.dw_oc <- function(x, digits = 1, ...) {
  cat(sprintf("%s operating characteristics: %d simulated trials%s\n", x$design_name,
              x$n_sims, if (is.null(x$seed)) "" else sprintf(" (seed %s)", x$seed)))
  cat("Estimates with Monte Carlo standard errors in parentheses.\n\n")
  print(oc_dose_display(x, digits), right = TRUE)
  print_oc_footer(x, digits)
  invisible(x)
}

#' @rdname dw_oc
#' @export
summary.dw_oc <- function(object, ...) {
  structure(list(design_name = object$design_name, n_sims = object$n_sims,
                 doses = object$doses, no_selection = object$no_selection,
                 stopping = object$stopping, overall = object$overall),
            class = "summary.dw_oc")
}

#' @export
print.summary.dw_oc <- function(x, ...) {
  cat(sprintf("%s operating characteristics over %d trials\n\nPer dose:\n", x$design_name,
              x$n_sims))
  print(x$doses, row.names = FALSE, digits = 4)
  cat("\nNo selection:\n")
  print(x$no_selection, row.names = FALSE, digits = 4)
  cat("\nStopping:\n")
  print(x$stopping, row.names = FALSE, digits = 4)
  cat("\nOverall:\n")
  print(x$overall, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname dw_oc
#' @param row.names,optional Ignored; present for the generic.
#' @export
as.data.frame.dw_oc <- function(x, row.names = NULL, optional = FALSE, ...) x$doses

#' @rdname dw_oc
#' @param main Title of the plot.
#' @export
plot.dw_oc <- function(x, main = NULL, ...) {
  d <- x$doses
  op <- graphics::par(mfrow = c(1, 2), mar = c(5, 4, 3, 1))
  on.exit(graphics::par(op))
  sel <- c(d$selected_pct, sum(x$no_selection$pct))
  names(sel) <- c(d$dose, "None")
  graphics::barplot(sel, las = 2, ylim = c(0, 100), col = c(rep("steelblue", nrow(d)), "grey"),
                    ylab = "% of trials", main = paste(x$selection_name, "selection"), ...)
  pts <- d[[paste0(x$metric_names[1], "_mean")]]
  names(pts) <- d$dose
  graphics::barplot(pts, las = 2, col = "darkseagreen", ylab = "Mean per trial",
                    main = paste("Mean", tolower(x$metric_names[1])), ...)
  if (!is.null(main)) graphics::mtext(main, outer = TRUE, line = -1.5, font = 2)
  invisible(x)
}
