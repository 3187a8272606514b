# Stand-in for the time-to-event settings check shared with tite_boin_design(); replaced by the
# TITE unit's own definition.

# One of a few choices, given as a single string.
tite_check_choice <- function(x, name, choices) {
  if (!(is.character(x) && length(x) == 1L && !is.na(x) && x %in% choices)) {
    dw_fail(name, paste0("one of ", paste0("\"", choices, "\"", collapse = ", ")), x)
  }
  invisible(x)
}

# Validates the time-to-event settings and adds the engine codes of the two distributions.
tite_check_settings <- function(dlt_window, accrual_rate, accrual_dist, dlt_time_dist,
                                late_dlt_frac, max_pending_frac, min_completed,
                                min_followup_frac) {
  check_number(dlt_window, "dlt_window", 0, Inf, open = c(TRUE, FALSE))
  check_number(accrual_rate, "accrual_rate", 0, Inf, open = c(TRUE, FALSE))
  tite_check_choice(accrual_dist, "accrual_dist", c("exponential", "uniform", "fixed"))
  tite_check_choice(dlt_time_dist, "dlt_time_dist", c("weibull", "uniform"))
  check_prob(late_dlt_frac, "late_dlt_frac")
  check_number(max_pending_frac, "max_pending_frac", 0, 1)
  min_completed <- check_count(min_completed, "min_completed", 0)
  check_number(min_followup_frac, "min_followup_frac", 0, 1)
  list(dlt_window = dlt_window, accrual_rate = accrual_rate, accrual_dist = accrual_dist,
       dlt_time_dist = dlt_time_dist, late_dlt_frac = late_dlt_frac,
       max_pending_frac = max_pending_frac, min_completed = min_completed,
       min_followup_frac = min_followup_frac,
       accrual_dist_code = switch(accrual_dist, uniform = 1L, fixed = 2L, exponential = 0L),
       dlt_time_dist_code = switch(dlt_time_dist, weibull = 0L, uniform = 1L))
}
