# The answer of next_dose() for the designs whose next-dose rule lives in R (R/rules-<family>.R):
# one classed object with the decision, the next dose, the reason and the estimates behind it,
# and a print method a trial team can file.

# `decision` is one of "escalate", "stay", "de-escalate", "stop" (or a design's own word, such as
# "next subtrial"); `next_dose` is the next dose (NA when the trial stops); `estimates` a data
# frame with one row per dose; `rule` what the dose rule said before the sample size was checked.
new_dw_next_dose <- function(design_name, current, decision, next_dose, reason, estimates,
                             at = "dose", rule = NULL, ..., class = character()) {
  structure(list(decision = decision, next_dose = next_dose, current = current,
                 reason = reason, rule = rule, estimates = estimates, at = at, ...,
                 design_name = design_name),
            class = c(class, "dw_next_dose"))
}

# Where the trial is, as a label: "dose 2" or "combination (1, 3)".
dw_position_label <- function(at, x) {
  if (length(x) == 2L) sprintf("%s (%d, %d)", at, x[1], x[2]) else sprintf("%s %d", at, x)
}

#' @export
print.dw_next_dose <- function(x, digits = 3, ...) {
  cat(sprintf("%s decision after the cohort at %s: %s", x$design_name,
              dw_position_label(x$at, x$current), toupper(x$decision)))
  if (!anyNA(x$next_dose) && x$decision != "stop") {
    cat(sprintf(" (next cohort at %s)", dw_position_label(x$at, x$next_dose)))
  }
  cat(sprintf("\nReason: %s\n", x$reason))
  if (!is.null(x$note)) cat(sprintf("Note: %s\n", x$note))
  if (!is.null(x$estimates)) {
    cat("\n")
    dw_print_table(x$estimates, digits)
  }
  invisible(x)
}

# The trial's planned sample size and whether the counts reach it: the design's last cohort has
# been treated, so the trial ends whatever the dose rule says.
dw_sample_size <- function(design) {
  n <- design$n_cohorts * design$cohort_size
  if (!is.null(design$max_n)) n <- min(n, design$max_n)
  n
}

# The design's sample size reached: the dose rule still answers for the counts given (a trial
# that enrols beyond its plan needs that answer), and the result says that by the design the
# trial ends here, in `sample_size_reached` and in a note that print() shows.
dw_mark_sample_size <- function(out, treated, planned, who = "patients") {
  out$sample_size_reached <- treated >= planned
  if (out$sample_size_reached) {
    note <- sprintf(paste0("the design's sample size of %d %s is reached (%d treated): by the ",
                           "design the trial ends here and the final selection follows; the ",
                           "decision above is what the dose rule says for these counts."),
                    planned, who, treated)
    out$note <- if (is.null(out$note)) note else paste(out$note, note, sep = "\n")
  }
  out
}
